// Service providers' accounts and the outbound route list: VASPRecords kept
// whole, keyed by their first field without regard to case.
#include "outside/pavodll/pavodll.h"
#include "outside/pavodll/pavodll_store.h"

using pavodll::FieldName;
using pavodll::Text;

namespace {

struct RouteFile {
  pavodll::OrderedWindow window{"vasp_out_routes"};  // guarded by the store's lock
};

std::string_view NameOf(const VASPRecord* record) {
  return record ? FieldName(record->accountName, sizeof record->accountName) : std::string_view();
}

}  // namespace

extern "C" {

int VASPFindUserRecord(const char* account, VASPRecord* record) {
  return pavodll::FindRecord("vasp_accounts", Text(account), record, sizeof(VASPRecord)) ? 1 : 0;
}
int VASPAddUserRecord(const VASPRecord* record) {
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
  *handle = nullptr;
  if ((access & PAVO_FILE_READ) == 0 || !pavodll::StoreOpens()) return 0;
  *handle = new RouteFile;
  return 1;
}

int VASPOutGetUserRecord(PavoFileHandle handle, int index, VASPRecord* record) {
  auto* file = static_cast<RouteFile*>(handle);
  if (file == nullptr) return 0;
  VASPRecord row;
  auto& store = pavodll::TheStore();
  auto guard = store.Lock();
  if (!file->window.Get(store, index, &row)) return 0;
  if (record) *record = row;
  return 1;
}

void VASPOutCloseUserFile(PavoFileHandle handle) { delete static_cast<RouteFile*>(handle); }

}  // extern "C"
