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
// Submissions (submit_sm, data_sm) are answered with message ids "smsc-<n>"
// and printed as one flat {"event":"message",...} line of the fields
// node-smpp decoded, plus the raw PDU as hex.
//          --reverse N     hold responses and send each batch of N (or what
//                          is held after --flush-ms MS, default 300, without a
//                          new one) in reverse order
//          --fail-every K  answer every Kth submission with status 0x45
//          --drop-after N  close the connection when the Nth submission
//                          arrives, without answering it
//          --deliver-on-bind  after the bind send a text deliver_sm, a text
//                          receipt and a data_sm receipt carried by TLVs
//          --receipt-after-submit  after answering the first submission
//                          send a receipt for its message id
'use strict';
const fs = require('fs');
const smpp = require('smpp');

// Keep each PDU's octets as received, beside node-smpp's own decoding.
const originalFromBuffer = smpp.PDU.prototype.fromBuffer;
smpp.PDU.prototype.fromBuffer = function (buffer) {
  Object.defineProperty(this, 'raw', { value: Buffer.from(buffer).toString('hex'), enumerable: false });
  return originalFromBuffer.call(this, buffer);
};

const args = {};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  const flags = ['--chatty', '--nack-enquire', '--deliver-on-bind', '--receipt-after-submit'];
  if (flags.includes(a)) args[a.slice(2)] = true;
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

function hex(b) { return Buffer.isBuffer(b) ? b.toString('hex').toUpperCase() : ''; }

// One flat line of what node-smpp decoded from a submission.
function messageLine(pdu, messageId) {
  const out = { event: 'message', command: pdu.command, seq: pdu.sequence_number, message_id: messageId };
  for (const k of ['service_type', 'source_addr_ton', 'source_addr_npi', 'source_addr', 'dest_addr_ton',
    'dest_addr_npi', 'destination_addr', 'esm_class', 'protocol_id', 'priority_flag', 'validity_period',
    'registered_delivery', 'data_coding', 'source_port', 'dest_port', 'sar_msg_ref_num',
    'sar_total_segments', 'sar_segment_seqnum', 'message_state', 'receipted_message_id',
    'user_message_reference', 'ussd_service_op']) {
    if (pdu[k] !== undefined) out[k] = pdu[k];
  }
  const content = pdu.message_payload !== undefined ? pdu.message_payload : pdu.short_message;
  out.payload = pdu.message_payload !== undefined ? 'yes' : 'no';
  if (content && content.udh) out.udh = content.udh.map(hex).join('');
  const message = content && content.message !== undefined ? content.message : content;
  if (typeof message === 'string') out.text = message;
  else out.content_hex = hex(message);
  const cb = Array.isArray(pdu.callback_num) ? pdu.callback_num[0] : pdu.callback_num;
  if (cb !== undefined) out.callback_num = [cb.digit_mode, cb.ton, cb.npi, cb.number].join('/');
  out.raw = (pdu.raw || '').toUpperCase();
  return out;
}

let submissions = 0;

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
      if (ok && args['deliver-on-bind']) {
        session.deliver_sm({ source_addr_ton: 1, source_addr: '447700900123', destination_addr: '1234',
          service_type: 'CMT', short_message: 'Hello from node' });
        session.deliver_sm({ source_addr: '447700900123', destination_addr: '1234', esm_class: 4,
          short_message: 'id:unknown-77 sub:001 dlvrd:001 submit date:2401021304 done date:2401021305 stat:DELIVRD err:000' });
        session.data_sm({ source_addr: '447700900123', destination_addr: '1234', esm_class: 4,
          message_state: 5, receipted_message_id: 'tlv-88' });
      }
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
  // Held responses of --reverse, sent newest first.
  let held = [];
  let flushTimer = null;
  let outstanding = 0;
  let firstMessageId = null;
  const flush = () => {
    clearTimeout(flushTimer);
    const batch = held.reverse();
    held = [];
    for (const r of batch) { outstanding--; session.send(r); }
  };
  const onSubmission = (pdu) => {
    const n = ++submissions;
    outstanding++;
    emit({ event: 'window', outstanding });
    if (args['drop-after'] && n >= Number(args['drop-after'])) {
      emit({ event: 'dropping' });
      session.socket.destroy();
      return;
    }
    const failed = args['fail-every'] && n % Number(args['fail-every']) === 0;
    const messageId = 'smsc-' + n;
    emit(messageLine(pdu, messageId));
    const response = pdu.response(failed ? { command_status: 0x45 } : { message_id: messageId });
    if (args.reverse) {
      held.push(response);
      clearTimeout(flushTimer);
      if (held.length >= Number(args.reverse)) flush();
      else flushTimer = setTimeout(flush, Number(args['flush-ms'] || 300));
    } else {
      outstanding--;
      session.send(response);
    }
    if (args['receipt-after-submit'] && firstMessageId === null && !failed) {
      firstMessageId = messageId;
      session.deliver_sm({
        source_addr: pdu.destination_addr, destination_addr: pdu.source_addr, esm_class: 4,
        short_message: 'id:' + messageId + ' sub:001 dlvrd:001 submit date:2401021304 done date:2401021305 stat:DELIVRD err:000',
      });
    }
  };
  session.on('submit_sm', onSubmission);
  session.on('data_sm', onSubmission);

  session.on('unbind', (pdu) => {
    session.send(pdu.response());
    session.close();
  });
});

server.on('error', (e) => emit({ event: 'error', message: e.message }));
server.listen(0, '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
process.on('SIGTERM', () => process.exit(0));
