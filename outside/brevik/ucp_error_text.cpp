// Error texts of the UCP/EMI codes.
#include "outside/brevik/ucp_error_text.h"

namespace brevik {

// Maps both the library's own negative codes and the UCP/EMI error codes to a static string
// literal, which is never freed and stays valid for the program's life. Codes with no case, such
// as 28, 29, any number above 38 or another negative, get the default text. Callers can therefore
// print the result of any call without checking its range first.
const char* ErrorText(int code) {
  switch (code) {
    case 0: return "OK";
    // The library constants share this switch with the SMSC's codes. Their values must stay apart
    // from 0 and from every listed code, since duplicate case labels do not compile.
    case kNoConnection: return "No connection to the UCP server";
    case kSendFailed: return "Send failed or the connection was closed";
    case kNoResponse: return "No response from the UCP server in time";
    case 1: return "Checksum error";
    case 2: return "Syntax error";
    case 3: return "Operation not supported by system";
    case 4: return "Operation not allowed";
    case 5: return "Call barring active";
    case 6: return "AdC invalid";
    case 7: return "Authentication failure";
    case 8: return "Legitimisation code for all calls, failure";
    case 9: return "GA not valid";
    case 10: return "Repetition not allowed";
    case 11: return "Legitimisation code for repetition, failure";
    case 12: return "Priority call not allowed";
    case 13: return "Legitimisation code for priority call, failure";
    case 14: return "Urgent message not allowed";
    case 15: return "Legitimisation code for urgent message, failure";
    case 16: return "Reverse charging not allowed";
    case 17: return "Legitimisation code for reverse charging, failure";
    case 18: return "Deferred delivery not allowed";
    case 19: return "New AC not valid";
    case 20: return "New legitimisation code not valid";
    case 21: return "Standard text not valid";
    case 22: return "Time period not valid";
    case 23: return "Message type not supported by system";
    case 24: return "Message too long";
    case 25: return "Requested standard text not valid";
    case 26: return "Message type not valid for the pager type";
    case 27: return "Message not found in SMSC";
    case 30: return "Subscriber hang-up";
    case 31: return "Fax group not supported";
    case 32: return "Fax message type not supported";
    case 33: return "Address already in list";
    case 34: return "Address not in list";
    case 35: return "List full, cannot add address to list";
    case 36: return "RPID already in use";
    case 37: return "Delivery in progress";
    case 38: return "Message forwarded";
    default: return "Unknown UCP error";
  }
}

}  // namespace brevik
