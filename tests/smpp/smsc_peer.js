// An SMSC for the Corvale tests, built on node-smpp (an independent SMPP
// implementation). It prints one JSON line per event on standard output:
// {"event":"listening","port":N} first, then every PDU node-smpp decoded from
// the wire ({"event":"pdu","command":...,fields...}) and {"event":"close"}.
//
// Options: --password P   refuse binds whose password is not P (0x0E)
//          --chatty       while the client waits for its bind_resp, send it an
//                         enquire_link, an unknown command (0x00000777) and a
//                         deliver_sm, and answer the bind only once all three
//                         were answered
//          --unbind-after MS  send unbind MS milliseconds after a bind
//          --nack-enquire answer enquire_link with generic_nack
//          --tls-key F --tls-cert F  serve over TLS
'use strict';
const fs = require('fs');
const smpp = require('smpp');

const args = {};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--chatty' || a === '--nack-enquire') args[a.slice(2)] = true;
  else args[a.slice(2)] = process.argv[++i];
}

function emit(obj) {
  process.stdout.write(JSON.stringify(obj, (k, v) => {
    if (v && v.type === 'Buffer' && Array.isArray(v.data)) return Buffer.from(v.data).toString('hex');
    return v;
  }) + '\n');
}

function describe(pdu) {
  const out = { event: 'pdu' };
  for (const k of Object.keys(pdu)) {
    if (typeof pdu[k] !== 'function') out[k] = pdu[k];
  }
  return out;
}

const options = {};
if (args['tls-key']) {
  options.key = fs.readFileSync(args['tls-key']);
  options.cert = fs.readFileSync(args['tls-cert']);
}

const server = smpp.createServer(options, (session) => {
  session.on('error', (e) => emit({ event: 'error', message: e.message }));
  session.on('close', () => emit({ event: 'close' }));
  session.on('pdu', (pdu) => emit(describe(pdu)));

  const onBind = (pdu) => {
    const respond = () => {
      const ok = args.password === undefined || pdu.password === args.password;
      session.send(pdu.response({ command_status: ok ? 0 : smpp.ESME_RINVPASWD, system_id: 'NODESMSC' }));
      if (ok && args['unbind-after']) setTimeout(() => session.unbind(), Number(args['unbind-after']));
    };
    if (!args.chatty) return respond();
    let pending = 3;
    const done = () => { if (--pending === 0) respond(); };
    session.enquire_link({}, done);
    const unknownSequence = 0x7000;
    session.on('generic_nack', (nack) => { if (nack.sequence_number === unknownSequence) done(); });
    const raw = Buffer.alloc(16);
    raw.writeUInt32BE(16, 0);
    raw.writeUInt32BE(0x00000777, 4);
    raw.writeUInt32BE(0, 8);
    raw.writeUInt32BE(unknownSequence, 12);
    session.socket.write(raw);
    session.deliver_sm({ source_addr: '447700900123', destination_addr: '1234', short_message: 'hello' }, done);
  };
  session.on('bind_transceiver', onBind);
  session.on('bind_transmitter', onBind);
  session.on('bind_receiver', onBind);

  session.on('enquire_link', (pdu) => {
    if (args['nack-enquire']) {
      session.send(new smpp.PDU('generic_nack', { sequence_number: pdu.sequence_number, command_status: 3 }));
      return;
    }
    // Our own enquire_link first: the client must answer it while it waits.
    session.enquire_link({}, () => session.send(pdu.response()));
  });
  session.on('unbind', (pdu) => {
    session.send(pdu.response());
    session.close();
  });
});

server.on('error', (e) => emit({ event: 'error', message: e.message }));
server.listen(0, '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
process.on('SIGTERM', () => process.exit(0));
