// Load generator of bench/smpp_server.sh, on node-smpp. Modes:
//   client  --port P --sessions S --window W --total N [--system-id A --password P]
//           S sessions submit N messages together, at most W outstanding each;
//           prints {"rate": submit_sm answered per second, "accepted": n}
//   serve   a server that accepts any bind and answers every submission at
//           once (the generator's ceiling); prints {"listening": port}
//   receive --port P --expect N: binds as receiver, answers every deliver_sm at
//           once; prints {"rate": deliver_sm per second} after N
//   smsc    --deliver N --window W: a server that, once bound, sends N
//           deliver_sm (at most W outstanding); prints {"rate": answered per second}
'use strict';
const smpp = require('smpp');

const mode = process.argv[2];
const args = {};
for (let i = 3; i < process.argv.length; i++) args[process.argv[i].slice(2)] = process.argv[++i];
const emit = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const now = () => Number(process.hrtime.bigint()) / 1e9;

if (mode === 'client') {
  const sessions = Number(args.sessions || 1), window = Number(args.window || 10), total = Number(args.total || 10000);
  let answered = 0, accepted = 0, started = 0, bound = 0;
  for (let s = 0; s < sessions; s++) {
    const share = Math.floor(total / sessions) + (s < total % sessions ? 1 : 0);
    const session = smpp.connect({ url: 'smpp://127.0.0.1:' + args.port, auto_enquire_link_period: 0 });
    let sent = 0, done = 0;
    const pump = () => {
      while (sent < share && sent - done < window) {
        const i = sent++;
        session.submit_sm({ source_addr: '4477', destination_addr: '4478' + (i % 1000), short_message: 'load ' + i },
          (r) => {
            done++; answered++;
            if (r.command_status === 0) accepted++;
            if (answered === total) {
              emit({ rate: total / (now() - started), accepted, seconds: now() - started });
              process.exit(0);
            }
            pump();
          });
      }
    };
    session.on('error', (e) => { emit({ error: e.message }); process.exit(1); });
    session.bind_transceiver({ system_id: args['system-id'] || 'bench', password: args.password || 'pw' }, (r) => {
      if (r.command_status !== 0) { emit({ error: 'bind ' + r.command_status }); process.exit(1); }
      if (++bound === sessions) { started = now(); process.emit('go'); }
    });
    process.setMaxListeners(0);
    process.on('go', pump);
  }
} else if (mode === 'serve' || mode === 'smsc') {
  const server = smpp.createServer({ debug: false }, (session) => {
    const take = (pdu) => { session.send(pdu.response()); session.resume(); };
    session.on('bind_transceiver', (pdu) => { take(pdu); if (mode === 'smsc') flood(session); });
    session.on('bind_transmitter', take);
    session.on('bind_receiver', (pdu) => { take(pdu); if (mode === 'smsc') flood(session); });
    session.on('enquire_link', (pdu) => session.send(pdu.response()));
    session.on('submit_sm', (pdu) => session.send(pdu.response({ message_id: String(pdu.sequence_number) })));
    session.on('unbind', (pdu) => { session.send(pdu.response()); session.close(); });
    session.on('error', () => {});
  });
  const flood = (session) => {
    const total = Number(args.deliver || 10000), window = Number(args.window || 10);
    let sent = 0, done = 0, started = now();
    const pump = () => {
      while (sent < total && sent - done < window) {
        const i = sent++;
        session.deliver_sm({ source_addr: '4477' + (i % 1000), destination_addr: '5678', short_message: 'mo ' + i },
          () => {
            if (++done === total) emit({ rate: total / (now() - started), seconds: now() - started });
            pump();
          });
      }
    };
    pump();
  };
  server.listen(0, '127.0.0.1', () => emit({ listening: server.address().port }));
} else if (mode === 'receive') {
  const expect = Number(args.expect || 10000);
  let got = 0, started = 0;
  const session = smpp.connect({ url: 'smpp://127.0.0.1:' + args.port, auto_enquire_link_period: 0 });
  session.bind_receiver({ system_id: args['system-id'] || 'bench', password: args.password || 'pw' }, () => {});
  session.on('deliver_sm', (pdu) => {
    if (got === 0) started = now();
    session.send(pdu.response());
    if (++got === expect) { emit({ rate: (expect - 1) / (now() - started), seconds: now() - started }); process.exit(0); }
  });
}
setTimeout(() => { emit({ error: 'timeout' }); process.exit(1); }, Number(args.timeout || 600) * 1000);
