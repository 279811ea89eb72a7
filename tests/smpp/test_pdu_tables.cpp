// The PDU tables of smpp/pdu.h: every command of the table packed by us and
// by node-smpp (an independent implementation) gives the same octets and each
// side reads the other's; every truncation of a valid PDU fails to unpack;
// texts passed through take any length, the wire's and the rows' limits
// refuse on both sides.
#include "smpp/pdu.h"
#include "smpp/tlv.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

using namespace corvale;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char b[3];
  for (char c : bytes) {
    std::snprintf(b, sizeof b, "%02X", static_cast<uint8_t>(c));
    out += b;
  }
  return out;
}
std::string Hex(std::span<const uint8_t> bytes) {
  return Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// ---- Our values as the JSON node-smpp's script reads --------------------------------
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
std::string Json(uint8_t v) { return std::to_string(v); }
std::string Json(const std::vector<DestAddress>& list) {
  std::string out = "[";
  for (const DestAddress& d : list) {
    if (out.size() > 1) out += ",";
    if (d.dest_flag == 2) {
      out += "{\"dl_name\":" + Json(d.dl_name) + "}";
    } else {
      out += "{\"dest_addr_ton\":" + Json(d.dest_addr_ton) + ",\"dest_addr_npi\":" + Json(d.dest_addr_npi) +
             ",\"destination_addr\":" + Json(d.destination_addr) + "}";
    }
  }
  return out + "]";
}
std::string Json(const std::vector<UnsuccessSme>& list) {
  std::string out = "[";
  for (const UnsuccessSme& u : list) {
    if (out.size() > 1) out += ",";
    out += "{\"dest_addr_ton\":" + Json(u.dest_addr_ton) + ",\"dest_addr_npi\":" + Json(u.dest_addr_npi) +
           ",\"destination_addr\":" + Json(u.destination_addr) +
           ",\"error_status_code\":" + std::to_string(u.error_status_code) + "}";
  }
  return out + "]";
}

template <typename T>
std::string FieldJson(const char* kind, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string(kind) == "Octets" ? Json(Hex(value)) : Json(value);
  } else {
    return Json(value);
  }
}

// node-smpp's name and value form of the parameters the samples carry.
std::string TlvJson(const Tlv& t) {
  struct NodeName {
    uint16_t tag;
    const char* name;
    char form;  // n number, s text without its NUL, h hexadecimal octets
  };
  static const NodeName kNames[] = {
      {tag::receipted_message_id, "receipted_message_id", 's'}, {tag::user_message_reference, "user_message_reference", 'n'},
      {tag::source_port, "source_port", 'n'},                   {tag::destination_port, "dest_port", 'n'},
      {tag::sar_msg_ref_num, "sar_msg_ref_num", 'n'},           {tag::sar_total_segments, "sar_total_segments", 'n'},
      {tag::sar_segment_seqnum, "sar_segment_seqnum", 'n'},     {tag::sc_interface_version, "sc_interface_version", 'n'},
      {tag::callback_num, "callback_num", 'h'},                 {tag::ms_availability_status, "ms_availability_status", 'n'},
      {tag::message_payload, "message_payload", 'h'},           {tag::message_state, "message_state", 'n'},
      {tag::its_session_info, "its_session_info", 'h'},
  };
  for (const NodeName& n : kNames) {
    if (n.tag != t.tag) continue;
    std::string value = n.form == 'n'   ? std::to_string(*TlvIntegerValue(t.value))
                        : n.form == 's' ? Json(t.value.substr(0, t.value.find('\0')))
                                        : Json(Hex(t.value));
    return "[" + Json(std::string(n.name)) + "," + value + "]";
  }
  ADD_FAILURE() << "no node-smpp name for tag " << t.tag;
  return "";
}

#define FIELD_JSON(kind, name, max, status) \
  out += std::string(out.size() > 1 ? "," : "") + "\"" #name "\":" + FieldJson(#kind, b.name);
#define DEFINE_FIELDS_JSON(Body, FIELDS) \
  std::string FieldsJson(const Body& b) { \
    std::string out = "{";               \
    FIELDS(FIELD_JSON)                   \
    return out + "}";                    \
  }
CORVALE_BODY_LAYOUTS(DEFINE_FIELDS_JSON)
#undef DEFINE_FIELDS_JSON
#undef FIELD_JSON

template <typename T>
void SetText(T& field, std::string v) {
  if constexpr (std::is_same_v<T, std::string>) field = std::move(v);
}

// A field as a peer would write it, with no check of its maximum.
template <typename T>
void WriteRaw(PduWriter& w, std::string_view kind, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (kind == "Octets") {
      w.U8(static_cast<uint8_t>(value.size()));
      w.Octets(value);
    } else {
      w.CString(value);
    }
  } else {
    w.U8(value);
  }
}

// ---- One sample of every layout, every field set ------------------------------------
void Fill(EmptyBody&) {}
void Fill(BindBody& b) { b = BindBody{"gateway01", "secret", "VMA", 0x34, 1, 1, "^44"}; }
void Fill(BindRespBody& b) {
  b.system_id = "SMSC";
  b.tlvs.AddInteger(tag::sc_interface_version, 0x34);
}
void Fill(OutbindBody& b) { b = OutbindBody{"SMSC", "pw"}; }
void Fill(SubmitSmBody& b) {
  b = SubmitSmBody{"CMT", 1, 1, "447700900123", 0, 1, "4477009004", 0x40, 0x7F, 1, "", "000001000000000R",
                   1, 0, 8, 0, std::string("\x06\x05\x04\x0B\x84\x23\xF0\x00\x48\x00\x69", 11)};
  b.tlvs.AddInteger(tag::source_port, 0x23F0);
  b.tlvs.AddInteger(tag::destination_port, 0x0B84);
  b.tlvs.AddInteger(tag::sar_msg_ref_num, 0x1234);
  b.tlvs.AddInteger(tag::sar_total_segments, 3);
  b.tlvs.AddInteger(tag::sar_segment_seqnum, 2);
  b.tlvs.AddInteger(tag::user_message_reference, 77);
  b.tlvs.Add(tag::callback_num, std::string("\x01\x01\x01" "447700900123", 15));
  b.tlvs.Add(tag::its_session_info, std::string("\x02\x01", 2));
}
void Fill(DataSmBody& b) {
  b = DataSmBody{"WAP", 1, 1, "447700900123", 2, 1, "some.host.example", 0x04, 1, 4};
  b.tlvs.AddInteger(tag::message_state, 2);
  b.tlvs.AddText(tag::receipted_message_id, "abc-123");
  b.tlvs.Add(tag::message_payload, std::string(300, '\x81'));
}
void Fill(MessageIdRespBody& b) { b.message_id = "7f3a-0001"; }
void Fill(QuerySmBody& b) { b = QuerySmBody{"7f3a-0001", 1, 1, "447700900123"}; }
void Fill(QuerySmRespBody& b) { b = QuerySmRespBody{"7f3a-0001", "240102130405000+", 2, 0}; }
void Fill(ReplaceSmBody& b) {
  b = ReplaceSmBody{"7f3a-0001", 1, 1, "447700900123", "240102130405000+", "000002000000000R", 1, 0, "new text"};
}
void Fill(CancelSmBody& b) { b = CancelSmBody{"CMT", "7f3a-0001", 1, 1, "447700900123", 0, 1, "4477009004"}; }
void Fill(SubmitMultiBody& b) {
  b.service_type = "CMT";
  b.source_addr_ton = 5;
  b.source_addr = "Shop";
  b.dest_address = {DestAddress{1, 1, 1, "447700900001", ""}, DestAddress{2, 0, 0, "", "friends"},
                    DestAddress{1, 0, 1, "4477009002", ""}};
  b.esm_class = 0;
  b.validity_period = "000001000000000R";
  b.registered_delivery = 1;
  b.short_message = "to all";
}
void Fill(SubmitMultiRespBody& b) {
  b.message_id = "multi-9";
  b.unsuccess_sme = {UnsuccessSme{1, 1, "447700900001", ESME_RINVDSTADR}, UnsuccessSme{0, 1, "4477", ESME_RTHROTTLED}};
}
void Fill(AlertNotificationBody& b) {
  b = AlertNotificationBody{1, 1, "447700900123", 0, 1, "gateway01"};
  b.tlvs.AddInteger(tag::ms_availability_status, 1);
}

// One command's sample: ours packed, the line for node, the boundaries at
// which a shorter PDU is still whole (the end of the fields, each parameter).
struct Sample {
  std::string name;
  uint32_t id;
  std::vector<uint8_t> pdu;
  std::string request;
  std::vector<size_t> wholeAt;
  // Unpacks octets with the command's layout; the result and whether it read back as packed.
  std::function<std::pair<PduCheck, bool>(std::span<const uint8_t>)> unpack;
};

template <typename Body>
Sample MakeSample(const char* name, uint32_t id, int index) {
  Sample s{name, id, {}, {}, {}, {}};
  Body body;
  Fill(body);
  PduWriter w(id, 0, 1000 + static_cast<uint32_t>(index));
  PduCheck packed = Pack(w, body);
  EXPECT_TRUE(packed) << name << ": " << packed.reason;
  s.pdu = w.Finish();

  Body fieldsOnly = body;
  fieldsOnly.tlvs.items.clear();
  PduWriter bare(id, 0, 0);
  Pack(bare, fieldsOnly);
  size_t at = bare.size();
  s.wholeAt.push_back(at);
  for (const Tlv& t : body.tlvs.items) s.wholeAt.push_back(at += 4 + t.value.size());
  if (IsResponse(id)) s.wholeAt.push_back(kPduHeaderSize);

  std::string tlvs = "[";
  for (const Tlv& t : body.tlvs.items) tlvs += (tlvs.size() > 1 ? "," : "") + TlvJson(t);
  s.request = "{\"id\":" + std::to_string(index) + ",\"command\":" + Json(std::string(name)) +
              ",\"sequence_number\":" + std::to_string(1000 + index) + ",\"fields\":" + FieldsJson(body) +
              ",\"tlvs\":" + tlvs + "],\"hex\":\"" + Hex(s.pdu) + "\"}";
  s.unpack = [body](std::span<const uint8_t> octets) {
    Body back;
    PduCheck check = Unpack(octets, back);
    return std::make_pair(check, back == body);
  };
  return s;
}

std::vector<Sample> EveryCommand() {
  std::vector<Sample> samples;
  int index = 0;
#define SAMPLE(name, id, Body) samples.push_back(MakeSample<Body>(#name, id, index++));
  CORVALE_COMMANDS(SAMPLE)
#undef SAMPLE
  return samples;
}

// The text of "key": in one JSON line (objects kept whole).
std::string JsonMember(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  int depth = 0;
  size_t end = at;
  for (; end < line.size(); ++end) {
    if (line[end] == '{' || line[end] == '[') ++depth;
    if (line[end] == '}' || line[end] == ']') {
      if (depth == 0) break;
      --depth;
    }
    if (line[end] == ',' && depth == 0) break;
  }
  return line.substr(at, end - at);
}

}  // namespace

TEST(PduTables, EveryCommandAgreesWithNodeSmpp) {
  TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
  std::vector<Sample> samples = EveryCommand();
  std::string path = test_support::TempPattern("pdu-tables");
  int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream requests(path);
    for (const Sample& s : samples) requests << s.request << "\n";
  }
  std::string output = RunCommand("NODE_PATH='" + Env("TARSK_NODE_MODULES") + "' node '" + Env("TARSK_SOURCE") +
                                  "/tests/smpp/pdu_codec_peer.js' < " + path);
  std::remove(path.c_str());
  std::map<int, std::string> answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) answers[std::stoi(JsonMember(line, "id"))] = line;
  ASSERT_EQ(answers.size(), samples.size()) << output;

  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const std::string& answer = answers[static_cast<int>(i)];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(JsonMember(answer, "error"), "");
    ASSERT_NE(JsonMember(answer, "decoded").find("\"command\":\"" + s.name + "\""), std::string::npos) << answer;
    // node-smpp read our octets as the fields we packed...
    EXPECT_EQ(JsonMember(answer, "decoded"), JsonMember(answer, "expected"));
    // ...and packs the same fields into the same octets, which we read back.
    const std::string nodeHex = JsonMember(answer, "hex");
    EXPECT_EQ(nodeHex, Hex(s.pdu));
    auto [check, same] = s.unpack(FromHex(nodeHex));
    EXPECT_TRUE(check) << check.reason;
    EXPECT_TRUE(same);
  }
}

TEST(PduTables, EveryTruncationOfAValidPduFailsToUnpack) {
  for (const Sample& s : EveryCommand()) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.unpack(s.pdu).second);
    for (size_t n = 0; n < s.pdu.size(); ++n) {
      std::vector<uint8_t> cut(s.pdu.begin(), s.pdu.begin() + static_cast<long>(n));
      // Octets missing behind the command_length the PDU states.
      EXPECT_FALSE(s.unpack(cut).first) << "cut at " << n;
      // A command_length that matches the cut: only the ends of the fields
      // and of each parameter leave a whole (shorter) PDU.
      if (n < 4) continue;
      StoreU32(cut.data(), static_cast<uint32_t>(n));
      const bool whole = std::find(s.wholeAt.begin(), s.wholeAt.end(), n) != s.wholeAt.end();
      EXPECT_EQ(static_cast<bool>(s.unpack(cut).first), whole) << "cut at " << n << ": " << s.unpack(cut).first.reason;
    }
    // Octets beyond the PDU are not part of it either.
    std::vector<uint8_t> longer = s.pdu;
    longer.push_back(0);
    EXPECT_EQ(s.unpack(longer).first.status, static_cast<uint32_t>(ESME_RINVCMDLEN));
  }
}

// The texts the gateway passes through (bind fields, addresses, service type,
// times) take any length the PDU holds, from us and from a peer; the PDU's
// 4096 octets are the builder's check. short_message keeps its length
// octet's 255, a message id is cut to the areas that keep it.
template <typename Body>
void ExpectTextsOfAnyLength(uint32_t commandId, size_t expectedFields) {
  struct Case {
    const char* field;
    std::function<void(Body&, std::string)> set;
  };
  std::vector<Case> cases;
#define TEXT_CASE(kind, name, max, status) \
  if (std::string(#kind) == "CString")     \
    cases.push_back({#name, [](Body& b, std::string v) { SetText(b.name, std::move(v)); }});
  if constexpr (std::is_same_v<Body, BindBody>) {
    CORVALE_BIND_BODY(TEXT_CASE)
  } else {
    CORVALE_SUBMIT_SM_BODY(TEXT_CASE)
  }
#undef TEXT_CASE
  ASSERT_EQ(cases.size(), expectedFields);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Body b;
    c.set(b, std::string(300, '7'));
    PduWriter ours(commandId, 0, 1);
    ASSERT_TRUE(Pack(ours, b));
    EXPECT_TRUE(ours.Fits());
    Body back;
    ASSERT_TRUE(Unpack(ours.Finish(), back));
    EXPECT_EQ(back, b);
    // The same octets from a peer: written field by field, then read.
    PduWriter raw(commandId, 0, 1);
#define RAW_FIELD(kind, name, max, status) WriteRaw(raw, #kind, b.name);
    if constexpr (std::is_same_v<Body, BindBody>) {
      CORVALE_BIND_BODY(RAW_FIELD)
    } else {
      CORVALE_SUBMIT_SM_BODY(RAW_FIELD)
    }
#undef RAW_FIELD
    ASSERT_TRUE(Unpack(raw.Finish(), back));
    EXPECT_EQ(back, b);
    // Past the PDU's size the body packs, and the writer says it does not fit.
    c.set(b, std::string(kMaxPduSize - 2, '7'));
    PduWriter over(commandId, 0, 1);
    EXPECT_TRUE(Pack(over, b));
    EXPECT_FALSE(over.Fits());
  }
}

TEST(PduTables, PassedThroughTextsTakeAnyLengthWithinThePdu) {
  ExpectTextsOfAnyLength<BindBody>(cmd::bind_transceiver, 4);
  ExpectTextsOfAnyLength<SubmitSmBody>(cmd::submit_sm, 5);

  SubmitSmBody b;
  b.short_message = std::string(255, 'x');
  PduWriter fits(cmd::submit_sm, 0, 1);
  EXPECT_TRUE(Pack(fits, b));
  b.short_message.push_back('x');
  PduWriter over(cmd::submit_sm, 0, 1);
  EXPECT_EQ(Pack(over, b).status, static_cast<uint32_t>(ESME_RINVMSGLEN));

  // A message id is cut to fit rather than refused, whoever wrote it.
  std::vector<uint8_t> resp = MessageIdResponse(cmd::submit_sm_resp, 0, 1, std::string(200, 'i'));
  MessageIdRespBody id;
  ASSERT_TRUE(Unpack(resp, id));
  EXPECT_EQ(id.message_id, std::string(kMessageIdMax - 1, 'i'));
  PduWriter raw(cmd::submit_sm_resp, 0, 1);
  raw.CString(std::string(300, 'j'));
  ASSERT_TRUE(Unpack(raw.Finish(), id));
  EXPECT_EQ(id.message_id, std::string(kMessageIdMax - 1, 'j'));

  // Bodies the gateway never passes on keep SMPP's sizes.
  QuerySmBody q;
  q.source_addr = std::string(21, '4');
  PduWriter query(cmd::query_sm, 0, 1);
  EXPECT_EQ(Pack(query, q).status, static_cast<uint32_t>(ESME_RINVSRCADR));
}

TEST(PduTables, OptionalParametersKeepToTheRowsOfTheirBody) {
  struct Case {
    const char* what;
    uint16_t tag;
    size_t length;
    bool allowed;
  };
  const Case cases[] = {
      {"source_port of 2", tag::source_port, 2, true},
      {"source_port of 3", tag::source_port, 3, false},
      {"sar_msg_ref_num of 1", tag::sar_msg_ref_num, 1, true},
      {"message_state of 0", tag::message_state, 0, false},
      {"receipted_message_id of 65", tag::receipted_message_id, 65, true},
      {"receipted_message_id of 200: ids pass through whole", tag::receipted_message_id, 200, true},
      {"receipted_message_id of 0", tag::receipted_message_id, 0, false},
      {"callback_num of 3", tag::callback_num, 3, false},
      {"callback_num of 30: a long sender", tag::callback_num, 30, true},
      {"a tag without a row, any length", 0x1401, 300, true},
      {"sc_interface_version is not a message row", tag::sc_interface_version, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubmitSmBody b;
    b.tlvs.items.push_back(Tlv{c.tag, std::string(c.length, '\x01')});
    PduWriter w(cmd::deliver_sm, 0, 1);
    PduCheck packed = Pack(w, b);
    EXPECT_EQ(static_cast<bool>(packed), c.allowed);
    // A peer's PDU with the parameter: the fields, then it, written raw.
    SubmitSmBody empty;
    PduWriter raw(cmd::deliver_sm, 0, 1);
    Pack(raw, empty);
    raw.U16(c.tag);
    raw.U16(static_cast<uint16_t>(c.length));
    raw.Octets(std::string(c.length, '\x01'));
    SubmitSmBody back;
    PduCheck read = Unpack(raw.Finish(), back);
    EXPECT_EQ(static_cast<bool>(read), c.allowed) << read.reason;
    if (!c.allowed) {
      EXPECT_EQ(read.status, static_cast<uint32_t>(ESME_RINVPARLEN));
      EXPECT_EQ(packed.status, static_cast<uint32_t>(ESME_RINVPARLEN));
    }
    // Add refuses what its row does not allow, so a builder never gets that far.
    OptionalParameters list;
    if (!c.allowed) {
      EXPECT_FALSE(list.Add(c.tag, std::string(c.length, '\x01')));
    }
  }
}

TEST(PduTables, ResponsesMayLeaveTheirBodyOut) {
  for (uint32_t id : {cmd::submit_sm_resp, cmd::bind_transceiver_resp, cmd::data_sm_resp, cmd::query_sm_resp}) {
    SCOPED_TRACE(CommandName(id));
    auto bare = HeaderOnlyPdu(id, ESME_RSUBMITFAIL, 7);
    MessageIdRespBody m;
    BindRespBody b;
    QuerySmRespBody q;
    EXPECT_TRUE(id == cmd::bind_transceiver_resp ? static_cast<bool>(Unpack(bare, b))
                : id == cmd::query_sm_resp       ? static_cast<bool>(Unpack(bare, q))
                                                 : static_cast<bool>(Unpack(bare, m)));
  }
  // A request is never whole without its fields.
  SubmitSmBody s;
  EXPECT_EQ(Unpack(HeaderOnlyPdu(cmd::deliver_sm, 0, 7), s).status, static_cast<uint32_t>(ESME_RINVCMDLEN));
}
