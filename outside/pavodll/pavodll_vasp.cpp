// Service providers' accounts and the outbound route list: VASPRecords kept
// whole, keyed by their first field without regard to case.
#include "outside/pavodll/pavodll.h"
#include "outside/pavodll/pavodll_store.h"

using pavodll::FieldName;
using pavodll::Text;

namespace {

std::string_view NameOf(const VASPRecord* record) {
  // A null record gives an empty name, and PutRecord returns false on that before the record is
  // read.
  return record ? FieldName(record->accountName, sizeof record->accountName) : std::string_view();
}

}  // namespace

extern "C" {

int VASPFindUserRecord(const char* account, VASPRecord* record) {
  return pavodll::FindRecord("vasp_accounts", Text(account), record, sizeof(VASPRecord)) ? 1 : 0;
}
int VASPAddUserRecord(const VASPRecord* record) {
  // Accounts and outbound routes keep the same record shape in separate tables, both keyed by
  // accountName.
  return pavodll::PutRecord("vasp_accounts", NameOf(record), record, sizeof(VASPRecord)) ? 1 : 0;
}
int VASPDeleteUserRecord(const char* account) {
  return pavodll::DeleteRow("vasp_accounts", "name", Text(account)) ? 1 : 0;
}
int VASPOutAddUserRecord(const VASPRecord* record) {
  return pavodll::PutRecord("vasp_out_routes", NameOf(record), record, sizeof(VASPRecord)) ? 1 : 0;
}
int VASPOutDeleteUserRecord(const char* route) {
  return pavodll::DeleteRow("vasp_out_routes", "name", Text(route)) ? 1 : 0;
}

int VASPOutOpenUserFile(PavoFileHandle* handle, uint32_t access) {
  if (handle == nullptr) return 0;
  *handle = (access & PAVO_FILE_READ) ? pavodll::OpenList("vasp_out_routes") : nullptr;
  return *handle ? 1 : 0;
}

int VASPOutGetUserRecord(PavoFileHandle handle, int index, VASPRecord* record) {
  VASPRecord row;
  // Reads into a local row, so a null record still tests the index and a failed read leaves the
  // caller's record unchanged.
  if (!pavodll::GetListed(static_cast<pavodll::OrderedWindow*>(handle), index, &row)) return 0;
  if (record) *record = row;
  return 1;
}

void VASPOutCloseUserFile(PavoFileHandle handle) { delete static_cast<pavodll::OrderedWindow*>(handle); }

}  // extern "C"
