// A client application of the gateway's SMPP server, built on node-smpp (an
// independent SMPP implementation). Binds (--bind transceiver, transmitter
// or receiver; --url ssmpp://... for TLS), submits the PDUs of --submit (a
// JSON array of node-smpp submit_sm fields; "command": "data_sm" for a
// data_sm) or --bulk N generated ones, at most --window outstanding, answers
// every deliver_sm with --answer (default 0) and unbinds after --deliveries N
// of them, or after its submissions with --unbind-after-submits. With --hold
// it stays bound until SIGTERM. One JSON line per event on standard output.
'use strict';
const smpp = require('smpp');
const defs = require('smpp/lib/defs');
// Two optional parameters of the gateway's [SMPPOptions] in the tests.
smpp.addTLV('billing', { id: 0x1401, type: defs.types.tlv.cstring });
smpp.addTLV('other_option', { id: 0x1402, type: defs.types.tlv.cstring });

const args = {};
for (let i = 2; i < process.argv.length; i++) args[process.argv[i].slice(2)] = process.argv[++i];

function emit(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

const url = args.url || ('smpp://127.0.0.1:' + args.port);
const session = smpp.connect({ url, auto_enquire_link_period: 0 });
const submits = args.submit ? JSON.parse(args.submit) : [];
const bulk = Number(args.bulk || 0);
const total = bulk > 0 ? bulk : submits.length;
const window = Number(args.window || total || 1);
const wantedDeliveries = Number(args.deliveries || 0);
let sent = 0, answered = 0, deliveries = 0, unbinding = false;

function unbind() {
  if (unbinding) return;
  unbinding = true;
  session.unbind((r) => emit({ event: 'unbind_resp', command_status: r.command_status }));
}

function pump() {
  while (sent < total && sent - answered < window) {
    const i = sent++;
    const fields = bulk > 0 ? { source_addr: '4477009' + (i % 1000), destination_addr: '5678',
      short_message: 'bulk ' + i } : Object.assign({}, submits[i]);
    const command = fields.command || 'submit_sm';
    delete fields.command;
    for (const k of ['short_message', 'message_payload']) {
      if (fields[k] && typeof fields[k] === 'object' && fields[k].hex !== undefined) {
        const v = { message: Buffer.from(fields[k].hex, 'hex') };
        if (fields[k].udh) v.udh = Buffer.from(fields[k].udh, 'hex');
        fields[k] = k === 'message_payload' ? v.message : v;
      }
    }
    session[command](fields, (r) => {
      answered++;
      emit({ event: 'resp', i, command: r.command, command_status: r.command_status, message_id: r.message_id,
        t: Date.now() });
      if (answered === total) {
        emit({ event: 'submitted' });
        if (args['unbind-after-submits']) unbind();
      }
      pump();
    });
  }
}

session.on('error', (e) => emit({ event: 'error', message: e.message }));
session.on('close', () => { emit({ event: 'close' }); process.exit(0); });
session.on('connect', () => {
  const bind = 'bind_' + (args.bind || 'transceiver');
  if (args['no-bind']) return;
  session[bind]({ system_id: args['system-id'] || 'acct', password: args.password || '', interface_version: 0x34 },
    (pdu) => {
      emit({ event: 'bind_resp', command_status: pdu.command_status, t: Date.now() });
      if (pdu.command_status !== 0) return;
      if (total === 0 && args['unbind-after-submits']) unbind();
      pump();
    });
});
session.on('secureConnect', () => emit({ event: 'tls' }));
session.on('enquire_link', (pdu) => session.send(pdu.response()));
session.on('deliver_sm', (pdu) => {
  const m = pdu.short_message;
  emit({ event: 'deliver', source_addr: pdu.source_addr, destination_addr: pdu.destination_addr,
    data_coding: pdu.data_coding, esm_class: pdu.esm_class, service_type: pdu.service_type,
    text: m && typeof m.message === 'string' ? m.message : '',
    udh: m && m.udh ? Buffer.concat(m.udh.map((u) => Buffer.from(u))).toString('hex') : '' });
  session.send(pdu.response({ command_status: Number(args.answer || 0) }));
  if (wantedDeliveries > 0 && ++deliveries >= wantedDeliveries) unbind();
});
emit({ event: 'started' });
setTimeout(() => process.exit(1), Number(args.timeout || 60) * 1000);
process.on('SIGTERM', () => process.exit(0));
