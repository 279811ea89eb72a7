// The entry points of Dunmer (the SQLite id maps and the centre's store),
// loaded by name: the table both services call through (the gateway's WAP
// push hand-off, web pages and end; the centre's hourly short-link clean-up).
#pragma once

#include <array>

#include "outside/dunmer/dunmer.h"
#include "shared/frame/library_binding.h"

struct DunmerApi {
  decltype(&::sqlSMSCMessageIdGet2) sqlSMSCMessageIdGet2;
  decltype(&::sqlSMSCMessageIdAdd) sqlSMSCMessageIdAdd;
  decltype(&::sqlPavoMigrateUserDB) sqlPavoMigrateUserDB;
  decltype(&::sqlPavoFindUserRecord) sqlPavoFindUserRecord;
  decltype(&::sqlPavoFindAlias) sqlPavoFindAlias;
  decltype(&::sqlPavoGetUserCount) sqlPavoGetUserCount;
  decltype(&::sqlPavoGetUserRecord) sqlPavoGetUserRecord;
  decltype(&::sqlPavoDeleteUser) sqlPavoDeleteUser;
  decltype(&::sqlPavoAddUser) sqlPavoAddUser;
  decltype(&::sqlPavoAddOrModifyUser) sqlPavoAddOrModifyUser;
  decltype(&::sqlPavoFindUserRecordNumber) sqlPavoFindUserRecordNumber;
  decltype(&::sqlPavoOpenUserDB) sqlPavoOpenUserDB;
  decltype(&::sqlPavoCloseUserDB) sqlPavoCloseUserDB;
  decltype(&::sqlMMSLocalIDGet) sqlMMSLocalIDGet;
  decltype(&::sqlMMSLocalIDAdd) sqlMMSLocalIDAdd;
  decltype(&::sqlMMSRemoteIDGet) sqlMMSRemoteIDGet;
  decltype(&::sqlMMSRemoteIDAdd) sqlMMSRemoteIDAdd;
  decltype(&::sqlSMSCMessageIdCloseAll) sqlSMSCMessageIdCloseAll;  // optional from here on
  decltype(&::sqlSMSCMessageIdAddBegin) sqlSMSCMessageIdAddBegin;
  decltype(&::sqlSMSCMessageIdAddEnd) sqlSMSCMessageIdAddEnd;
  decltype(&::sqlSMSCMessageIdYield) sqlSMSCMessageIdYield;
  decltype(&::sqlShortURLAdd) sqlShortURLAdd;
  decltype(&::sqlShortURLGet) sqlShortURLGet;
  decltype(&::sqlShortURLCleanUp) sqlShortURLCleanUp;
};

inline std::array<EntryPoint, 24> DunmerEntries(DunmerApi& a) {
  return {
      LIBRARY_ENTRY(a, sqlSMSCMessageIdGet2, true),
      LIBRARY_ENTRY(a, sqlSMSCMessageIdAdd, true),
      LIBRARY_ENTRY(a, sqlPavoMigrateUserDB, true),
      LIBRARY_ENTRY(a, sqlPavoFindUserRecord, true),
      LIBRARY_ENTRY(a, sqlPavoFindAlias, true),
      LIBRARY_ENTRY(a, sqlPavoGetUserCount, true),
      LIBRARY_ENTRY(a, sqlPavoGetUserRecord, true),
      LIBRARY_ENTRY(a, sqlPavoDeleteUser, true),
      LIBRARY_ENTRY(a, sqlPavoAddUser, true),
      LIBRARY_ENTRY(a, sqlPavoAddOrModifyUser, true),
      LIBRARY_ENTRY(a, sqlPavoFindUserRecordNumber, true),
      LIBRARY_ENTRY(a, sqlPavoOpenUserDB, true),
      LIBRARY_ENTRY(a, sqlPavoCloseUserDB, true),
      LIBRARY_ENTRY(a, sqlMMSLocalIDGet, true),
      LIBRARY_ENTRY(a, sqlMMSLocalIDAdd, true),
      LIBRARY_ENTRY(a, sqlMMSRemoteIDGet, true),
      LIBRARY_ENTRY(a, sqlMMSRemoteIDAdd, true),
      LIBRARY_ENTRY(a, sqlSMSCMessageIdCloseAll, false),
      LIBRARY_ENTRY(a, sqlSMSCMessageIdAddBegin, false),
      LIBRARY_ENTRY(a, sqlSMSCMessageIdAddEnd, false),
      LIBRARY_ENTRY(a, sqlSMSCMessageIdYield, false),
      LIBRARY_ENTRY(a, sqlShortURLAdd, false),
      LIBRARY_ENTRY(a, sqlShortURLGet, false),
      LIBRARY_ENTRY(a, sqlShortURLCleanUp, false),
  };
}

// The entry points, bound on the first call; nullptr when "Dunmer" is absent
// or lacks a required one (remembered: never tried again).
const DunmerApi* DunmerEntryPoints();
// Closes the id stores at the end; binds nothing (a library nobody used needs
// no closing).
void ShutdownDunmerLibrary();
