// An SMSC for the gateway's SMPP link tests and benchmarks, built on
// node-smpp (an independent SMPP implementation). One JSON line per event on
// standard output: {"event":"listening","port":N} first, then "bind",
// "submit" (dest, src, text, udh, id, registered, dcs, esm: esm_class, raw:
// the short_message octets in hex, header included) and "close". A "bind"
// line carries the bind's fields as they came and the client's port.
//
// Options: --port N            listen on N (default: a free port)
//          --password P         refuse binds with another password (0x0E)
//          --status P=HEX,...   answer submissions whose destination starts
//                               with P with that command_status
//          --receipts           send a delivery receipt for each accepted
//                               submission that asked for one
//          --tlv-receipts       send those receipts as TLVs (receipted_message_id,
//                               message_state 2) with an empty short_message
//          --receipt-first FILE send that receipt first and answer the submission
//                               only once FILE exists, so the receipt overtakes
//                               the id it reports on however slow the gateway is
//          --hold FILE          answer submissions only once FILE exists
//          --mo                 deliver one message to the gateway after bind
//          --deliver FILE       after bind, send each object of the JSON array
//                               in FILE as a deliver_sm (node-smpp field names)
//          --ids FILE           answer an accepted submission to destination D
//                               with message id ids[D] of the JSON object in
//                               FILE (others get "node-<n>")
//          --count-only         print a "count" line every 1000 submissions
//                               and for the first one, instead of "submit"
//          --tls KEY:CERT       speak SMPP over TLS with that PEM key and certificate
'use strict';
const fs = require('fs');
const smpp = require('smpp');

// The octets of short_message as they came, beside node-smpp's own decoding.
const defs = require('smpp/lib/defs');
const decodeMessage = defs.filters.message.decode;
defs.filters.message.decode = function (value, skipUdh) {
  const result = decodeMessage.call(this, value, skipUdh);
  if (Buffer.isBuffer(value) && result && typeof result === 'object') result.raw = value.toString('hex');
  return result;
};

const args = {};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (['--receipts', '--tlv-receipts', '--mo', '--count-only'].includes(a)) args[a.slice(2)] = true;
  else args[a.slice(2)] = process.argv[++i];
}
const statusRules = (args.status || '').split(',').filter((x) => x).map((x) => {
  const [prefix, hex] = x.split('=');
  return { prefix, status: parseInt(hex, 16) };
});

const deliveries = args.deliver ? JSON.parse(fs.readFileSync(args.deliver, 'utf8')) : [];
const ids = args.ids ? JSON.parse(fs.readFileSync(args.ids, 'utf8')) : {};

function emit(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

function textOf(sm) {
  if (sm === undefined || sm === null) return { text: '', udh: '', raw: '' };
  if (Buffer.isBuffer(sm)) return { text: sm.toString('hex'), udh: '', raw: sm.toString('hex') };
  if (typeof sm === 'string') return { text: sm, udh: '', raw: '' };
  const udh = sm.udh ? Buffer.concat(sm.udh.map((u) => Buffer.from(u))).toString('hex') : '';
  const m = sm.message;
  return { text: Buffer.isBuffer(m) ? m.toString('hex') : String(m === undefined ? '' : m), udh, raw: sm.raw || '' };
}

let submissions = 0;
let nextId = 1;
const tlsFiles = args.tls ? args.tls.split(':') : null;
const serverOptions = tlsFiles ? { key: fs.readFileSync(tlsFiles[0]), cert: fs.readFileSync(tlsFiles[1]) } : {};
const server = smpp.createServer(serverOptions, (session) => {
  session.on('error', () => {});
  session.on('close', () => emit({ event: 'close' }));
  const bindLine = (pdu, refused) => {
    const line = { event: 'bind', command: pdu.command, system_id: pdu.system_id, password: pdu.password,
      system_type: pdu.system_type || '', address_range: pdu.address_range || '', addr_ton: pdu.addr_ton,
      addr_npi: pdu.addr_npi, version: pdu.interface_version, peer_port: session.socket.remotePort };
    if (refused) line.refused = true;
    emit(line);
  };
  const onBind = (pdu) => {
    if (args.password !== undefined && pdu.password !== args.password) {
      session.send(pdu.response({ command_status: smpp.ESME_RINVPASWD }));
      bindLine(pdu, true);
      return;
    }
    session.send(pdu.response({ system_id: 'NODESMSC' }));
    bindLine(pdu, false);
    if (args.mo && pdu.command !== 'bind_transmitter') {
      session.deliver_sm({ source_addr: '447700900123', destination_addr: '1234', short_message: 'Hello from node' });
    }
    if (pdu.command !== 'bind_transmitter') deliveries.forEach((d) => session.deliver_sm(d));
  };
  session.on('bind_transceiver', onBind);
  session.on('bind_transmitter', onBind);
  session.on('bind_receiver', onBind);
  session.on('enquire_link', (pdu) => session.send(pdu.response()));
  session.on('unbind', (pdu) => { session.send(pdu.response()); session.close(); });
  session.on('deliver_sm_resp', () => {});
  const onSubmit = (pdu) => {
    submissions++;
    const dest = pdu.destination_addr || '';
    const rule = statusRules.find((r) => dest.startsWith(r.prefix));
    const status = rule ? rule.status : 0;
    const id = ids[dest] !== undefined ? ids[dest] : 'node-' + (nextId++);
    if (args['count-only']) {
      if (submissions === 1 || submissions % 1000 === 0) emit({ event: 'count', n: submissions, t: Date.now() });
    } else {
      const c = textOf(pdu.short_message !== undefined && pdu.short_message !== '' ? pdu.short_message : pdu.message_payload);
      emit({ event: 'submit', dest, src: pdu.source_addr || '', text: c.text, udh: c.udh, id, status,
        registered: pdu.registered_delivery || 0, dcs: pdu.data_coding || 0, esm: pdu.esm_class || 0, raw: c.raw });
    }
    const answer = () => session.send(pdu.response(status ? { command_status: status } : { message_id: id }));
    // The answer waits until the test makes the file.
    const answerOnceExists = (file) => (fs.existsSync(file) ? answer() : setTimeout(() => answerOnceExists(file), 20));
    if (!status && args.receipts && args['receipt-first'] && (pdu.registered_delivery & 1)) {
      session.deliver_sm({ source_addr: dest, destination_addr: pdu.source_addr || '', esm_class: 4,
        short_message: 'id:' + id + ' sub:001 dlvrd:001 submit date:2401021304 done date:2401021305 stat:DELIVRD err:000' },
      () => answerOnceExists(args['receipt-first']));
      return;
    }
    if (args.hold && !fs.existsSync(args.hold)) {
      answerOnceExists(args.hold);
      return;
    }
    answer();
    if (!status && args.receipts && (pdu.registered_delivery & 1) && args['tlv-receipts']) {
      session.deliver_sm({ source_addr: dest, destination_addr: pdu.source_addr || '', esm_class: 4,
        short_message: '', receipted_message_id: id, message_state: 2 });
    } else if (!status && args.receipts && (pdu.registered_delivery & 1)) {
      session.deliver_sm({ source_addr: dest, destination_addr: pdu.source_addr || '', esm_class: 4,
        short_message: 'id:' + id + ' sub:001 dlvrd:001 submit date:2401021304 done date:2401021305 stat:DELIVRD err:000' });
    }
  };
  session.on('submit_sm', onSubmit);
  session.on('data_sm', onSubmit);
});
server.on('error', (e) => { emit({ event: 'error', message: e.message }); process.exit(1); });
server.listen(Number(args.port || 0), '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
process.on('SIGTERM', () => process.exit(0));
