// A client application for the Corvale server-side tests, built on
// node-smpp (an independent SMPP implementation). It binds as transceiver
// to --port with --password (and --system-id, default acct), and when the bind is accepted submits one
// submit_sm and one data_sm, answers every deliver_sm it gets and, after
// --deliveries N of them (default 1), unbinds. One JSON line per event on
// standard output: "bind_resp", "submit_sm_resp", "data_sm_resp",
// "deliver" (the fields node-smpp decoded), "unbind_resp", "close".
'use strict';
const smpp = require('smpp');

const args = {};
for (let i = 2; i < process.argv.length; i++) args[process.argv[i].slice(2)] = process.argv[++i];

function emit(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

const session = smpp.connect({ host: '127.0.0.1', port: Number(args.port) });
let deliveries = 0;
const wanted = Number(args.deliveries || 1);

session.on('error', (e) => emit({ event: 'error', message: e.message }));
session.on('close', () => { emit({ event: 'close' }); process.exit(0); });
session.on('connect', () => {
  session.bind_transceiver({ system_id: args['system-id'] || 'acct', password: args.password, interface_version: 0x34 }, (pdu) => {
    emit({ event: 'bind_resp', command_status: pdu.command_status, command_length: pdu.command_length,
      system_id: pdu.system_id, sc_interface_version: pdu.sc_interface_version, seq: pdu.sequence_number });
    if (pdu.command_status !== 0) { session.close(); return; }
    session.submit_sm({ source_addr_ton: 1, source_addr: '447700900123', destination_addr: '5678',
      registered_delivery: 1, validity_period: '000001000000000R', service_type: 'CMT',
      short_message: 'Hello server' }, (r) => emit({ event: 'submit_sm_resp', command_status: r.command_status,
      message_id: r.message_id }));
    session.data_sm({ source_addr: '447700900123', destination_addr: '5678', data_coding: 4,
      service_type: 'x;LocalUser=admin',
      message_payload: Buffer.from('CAFE', 'hex') }, (r) => emit({ event: 'data_sm_resp',
      command_status: r.command_status, message_id: r.message_id }));
  });
});
session.on('enquire_link', (pdu) => session.send(pdu.response()));
session.on('deliver_sm', (pdu) => {
  const m = pdu.short_message !== undefined && pdu.short_message.message !== undefined ? pdu.short_message : pdu.message_payload;
  emit({ event: 'deliver', source_addr: pdu.source_addr, source_addr_ton: pdu.source_addr_ton,
    destination_addr: pdu.destination_addr, data_coding: pdu.data_coding, esm_class: pdu.esm_class,
    service_type: pdu.service_type, text: m && typeof m.message === 'string' ? m.message : '',
    message_state: pdu.message_state, receipted_message_id: pdu.receipted_message_id });
  session.send(pdu.response());
  if (++deliveries >= wanted) session.unbind((r) => emit({ event: 'unbind_resp', command_status: r.command_status }));
});
setTimeout(() => process.exit(1), 20000);
process.on('SIGTERM', () => process.exit(0));
