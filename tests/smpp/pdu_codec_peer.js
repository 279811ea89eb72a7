// node-smpp's own encoder and decoder (an independent SMPP implementation)
// for the PDU table test. Reads one JSON request a line on standard input:
//   {"id":N,"command":"submit_sm","sequence_number":S,"fields":{...},
//    "tlvs":[["source_port",5000],...],"hex":"<our PDU>"}
// Field and parameter values are numbers, texts, hexadecimal for octet
// fields, or arrays of objects for submit_multi's lists. Writes one line per
// request: {"id":N,"decoded":<canonical JSON of what node read from hex>,
// "expected":<the same of the request>,"hex":"<node's encoding>"}.
// node-smpp's filters (text conversion, time parsing) are switched off so
// both sides compare the octets the tables define.
'use strict';
const readline = require('readline');
const smpp = require('smpp');
const defs = require('smpp/lib/defs');

smpp.PDU.prototype._filter = function () {};

function isBufferParam(command, key) {
  const params = defs.commands[command].params || {};
  if (params[key]) return params[key].type === defs.types.buffer;
  const tlv = defs.tlvs[key];
  return tlv !== undefined && tlv.type === defs.types.tlv.buffer;
}

function canonical(value) {
  if (Buffer.isBuffer(value)) return value.toString('hex').toUpperCase();
  if (Array.isArray(value)) return value.map(canonical);
  if (value !== null && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) out[k] = canonical(value[k]);
    return out;
  }
  return value;
}

// What node read: the command's fields and every parameter by node's name.
function decodedView(pdu) {
  const out = { command: pdu.command, sequence_number: pdu.sequence_number, fields: {}, tlvs: {} };
  const params = defs.commands[pdu.command].params || {};
  for (const key of Object.keys(params)) if (pdu[key] !== undefined) out.fields[key] = pdu[key];
  for (const key of Object.keys(pdu)) {
    if (defs.tlvs[key] && !(key in params)) {
      const v = pdu[key];
      out.tlvs[key] = defs.tlvs[key].multiple && Array.isArray(v) && v.length === 1 ? v[0] : v;
    }
  }
  return canonical(out);
}

function expectedView(request) {
  const tlvs = {};
  for (const [name, value] of request.tlvs) tlvs[name] = value;
  return canonical({ command: request.command, sequence_number: request.sequence_number,
    fields: request.fields, tlvs });
}

function encode(request) {
  const options = { sequence_number: request.sequence_number };
  for (const [key, value] of Object.entries(request.fields)) {
    options[key] = isBufferParam(request.command, key) ? Buffer.from(value, 'hex') : value;
  }
  for (const [name, value] of request.tlvs) {
    let v = isBufferParam(request.command, name) ? Buffer.from(value, 'hex') : value;
    if (defs.tlvs[name].multiple) v = [v];
    options[name] = v;
  }
  return new smpp.PDU(request.command, options).toBuffer().toString('hex').toUpperCase();
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (!line.trim()) return;
  const request = JSON.parse(line);
  const out = { id: request.id };
  try {
    out.decoded = decodedView(new smpp.PDU(Buffer.from(request.hex, 'hex')));
    out.expected = expectedView(request);
    out.hex = encode(request);
  } catch (e) {
    out.error = String(e && e.message);
  }
  process.stdout.write(JSON.stringify(out) + '\n');
});
