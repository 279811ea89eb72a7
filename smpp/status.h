/* SMPP 3.4 command_status values by name, for the library and the programs
 * that load it: every code a caller compares or answers with is written as
 * its name from this table, never as a number. SMPPErrorText builds its texts
 * from the same rows. */
#ifndef CORVALE_STATUS_H
#define CORVALE_STATUS_H

/* X(name, value, description): the named statuses whose SMPPErrorText is
 * "ERROR: <description> - <name> (0xNN)". */
#define CORVALE_STATUSES(X)                                                              \
  X(ESME_RINVMSGLEN, 0x01, "Message Length is invalid")                                  \
  X(ESME_RINVCMDLEN, 0x02, "Command Length is invalid")                                  \
  X(ESME_RINVCMDID, 0x03, "Invalid Command ID")                                          \
  X(ESME_RINVBNDSTS, 0x04, "Incorrect BIND Status for given command")                    \
  X(ESME_RALYBND, 0x05, "ESME Already in Bound State")                                   \
  X(ESME_RINVPRTFLG, 0x06, "Invalid Priority Flag")                                      \
  X(ESME_RINVREGDLVFLG, 0x07, "Invalid Registered Delivery Flag")                        \
  X(ESME_RSYSERR, 0x08, "System Error")                                                  \
  X(ESME_RINVSRCADR, 0x0A, "Invalid Source Address")                                     \
  X(ESME_RINVDSTADR, 0x0B, "Invalid Dest Addr")                                          \
  X(ESME_RINVMSGID, 0x0C, "Message ID is invalid")                                       \
  X(ESME_RBINDFAIL, 0x0D, "Bind Failed")                                                 \
  X(ESME_RINVPASWD, 0x0E, "Invalid Password")                                            \
  X(ESME_RINVSYSID, 0x0F, "Invalid username/system id")                                  \
  X(ESME_RCANCELFAIL, 0x11, "Cancel SM Failed")                                          \
  X(ESME_RREPLACEFAIL, 0x13, "Replace SM Failed")                                        \
  X(ESME_RMSGQFUL, 0x14, "Message Queue Full")                                           \
  X(ESME_RINVSERTYP, 0x15, "Invalid Service Type")                                       \
  X(ESME_RINVNUMDESTS, 0x33, "Invalid number of destinations")                           \
  X(ESME_RINVDLNAME, 0x34, "Invalid Distribution List name")                             \
  X(ESME_RINVDESTFLAG, 0x40, "Destination flag is invalid (submit_multi)")               \
  X(ESME_RINVSUBREP, 0x42, "Invalid 'submit with replace' request")                      \
  X(ESME_RINVESMCLASS, 0x43, "Invalid esm_class field data")                             \
  X(ESME_RCNTSUBDL, 0x44, "Cannot Submit to Distribution List")                          \
  X(ESME_RSUBMITFAIL, 0x45, "submit_sm or submit_multi failed")                          \
  X(ESME_RINVSRCTON, 0x48, "Invalid Source address TON")                                 \
  X(ESME_RINVSRCNPI, 0x49, "Invalid Source address NPI")                                 \
  X(ESME_RINVDSTTON, 0x50, "Invalid Destination address TON")                            \
  X(ESME_RINVDSTNPI, 0x51, "Invalid Destination address NPI")                            \
  X(ESME_RINVSYSTYP, 0x53, "Invalid system_type field")                                  \
  X(ESME_RINVREPFLAG, 0x54, "Invalid replace_if_present flag")                           \
  X(ESME_RINVNUMMSGS, 0x55, "Invalid number of messages")                                \
  X(ESME_RTHROTTLED, 0x58, "Throttling error (ESME has exceeded allowed message limits)") \
  X(ESME_RINVSCHED, 0x61, "Invalid Scheduled Delivery Time")                             \
  X(ESME_RINVEXPIRY, 0x62, "Invalid message validity period (Expiry time)")              \
  X(ESME_RINVDFTMSGID, 0x63, "Predefined Message Invalid or Not Found")                  \
  X(ESME_RX_T_APPN, 0x64, "ESME Receiver Temporary App Error Code")                      \
  X(ESME_RX_P_APPN, 0x65, "ESME Receiver Permanent App Error Code")                      \
  X(ESME_RX_R_APPN, 0x66, "ESME Receiver Reject Message Error Code")                     \
  X(ESME_RQUERYFAIL, 0x67, "query_sm request failed")                                    \
  X(ESME_RINVOPTPARSTREAM, 0xC0, "Error in the optional part of the PDU Body.")          \
  X(ESME_ROPTPARNOTALLWD, 0xC1, "Optional Parameter not allowed")                        \
  X(ESME_RINVPARLEN, 0xC2, "Invalid Parameter Length")                                   \
  X(ESME_RMISSINGOPTPARAM, 0xC3, "Expected Optional Parameter missing")                  \
  X(ESME_RINVOPTPARAMVAL, 0xC4, "Invalid Optional Parameter Value")                      \
  X(ESME_RDELIVERYFAILURE, 0xFE, "Delivery Failure (used for data_sm_resp)")

/* Turns each CORVALE_STATUSES row into "name = value,", so the enum and SMPPErrorText's texts come
   from one table and cannot disagree. The macro is undefined right after the enum so includers
   never see it. */
#define CORVALE_STATUS_ENUMERATOR(name, value, description) name = value,
/* A plain typedef'd enum in a C-style header with an include guard, so both C and C++ programs
   that load the library can include it. The values are not contiguous: codes between rows, such as
   0x09, 0x10 or 0x12, have no name here. */
typedef enum SMPPStatus {
  /* Kept outside the table, so success has no row and no "ERROR: <description> - <name> (0xNN)"
     text built from one. */
  ESME_ROK = 0x00,
  /* Every row ends with a comma, so the entry after the expansion follows it directly. Entries are
     in ascending value order, and the table holds 46 rows. */
  CORVALE_STATUSES(CORVALE_STATUS_ENUMERATOR)
  /* Named by SMPP, but its text is the provider-specific form. */
  ESME_RUNKNOWNERR = 0xFF
} SMPPStatus;
#undef CORVALE_STATUS_ENUMERATOR

#endif /* CORVALE_STATUS_H */
