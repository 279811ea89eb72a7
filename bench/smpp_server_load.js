// Load generator of bench/smpp_server.sh, on node-smpp. Modes:
//   client  --port P --sessions S --window W --total N [--procs C --system-id A --password P]
//           S sessions submit N messages together, at most W outstanding each,
//           spread over C processes (default: one per session, at most 4);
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

if (mode === 'client' && !args.worker && Number(args.procs || Math.min(Number(args.sessions || 1), 4)) > 1) {
  // One node process cannot keep many sessions busy: the sessions are spread
  // over worker processes that bind first and start together.
  const { fork } = require('child_process');
  const sessions = Number(args.sessions || 1), total = Number(args.total || 10000);
  // A process with no messages to send would never report done.
  const procs = Math.max(1, Math.min(Number(args.procs || Math.min(sessions, 4)), sessions, total));
  const workers = [];
  let bound = 0, finished = 0, accepted = 0, started = 0;
  for (let p = 0; p < procs; p++) {
    const mine = Math.floor(sessions / procs) + (p < sessions % procs ? 1 : 0);
    const before = p * Math.floor(sessions / procs) + Math.min(p, sessions % procs);
    const share = Math.round(total * (before + mine) / sessions) - Math.round(total * before / sessions);
    const argv = ['client', '--worker', '1', '--port', args.port, '--sessions', String(mine), '--window',
      String(args.window || 10), '--total', String(share)];
    if (args['system-id']) argv.push('--system-id', args['system-id']);
    if (args.password) argv.push('--password', args.password);
    const w = fork(__filename, argv, { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    w.on('message', (m) => {
      if (m.error) { emit({ error: m.error }); process.exit(1); }
      if (m.bound && ++bound === procs) { started = now(); workers.forEach((x) => x.send({ go: true })); }
      if (m.done) {
        accepted += m.accepted;
        if (++finished === procs) {
          emit({ rate: total / (now() - started), accepted, seconds: now() - started, processes: procs });
          process.exit(0);
        }
      }
    });
    workers.push(w);
  }
} else if (mode === 'client') {
  const sessions = Number(args.sessions || 1), window = Number(args.window || 10), total = Number(args.total || 10000);
  const worker = Boolean(args.worker);
  let answered = 0, accepted = 0, started = 0, bound = 0;
  const fail = (error) => {
    if (worker) process.send({ error }, () => process.exit(1));
    else { emit({ error }); process.exit(1); }
  };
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
              if (worker) process.send({ done: true, accepted }, () => process.exit(0));
              else {
                emit({ rate: total / (now() - started), accepted, seconds: now() - started });
                process.exit(0);
              }
            }
            pump();
          });
      }
    };
    session.on('error', (e) => fail(e.message));
    session.bind_transceiver({ system_id: args['system-id'] || 'bench', password: args.password || 'pw' }, (r) => {
      if (r.command_status !== 0) { fail('bind ' + r.command_status); return; }
      if (++bound === sessions) {
        if (worker) process.send({ bound: true });
        else { started = now(); process.emit('go'); }
      }
    });
    process.setMaxListeners(0);
    process.on('go', pump);
  }
  if (worker) process.on('message', (m) => { if (m.go) process.emit('go'); });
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
