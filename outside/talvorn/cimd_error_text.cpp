// Error texts of the CIMD2 codes.
#include "outside/talvorn/cimd_error_text.h"

namespace talvorn {

// These texts cover codes that Login, Submit, Alive and ErrorText's callers see. Zero and the
// library's negative codes come from Exchange, and the positive ones from ResultCode.
const char* ErrorText(int code) {
  switch (code) {
    case 0: return "No error";
    // kNoConnection is returned when the session was already broken before a request was sent.
    case kNoConnection: return "No connection to the CIMD server";
    // kSendFailed covers a failed send, a closed stream, a read overflow and a session broken
    // while waiting.
    case kSendFailed: return "Send failed or the connection was closed";
    // kNoResponse means the 30-second response wait ran out with the connection still open.
    case kNoResponse: return "No response from the CIMD server in time";
    case 1: return "Unexpected operation";
    // Code 2 is also what ResultCode returns for an error or refusal response without a usable
    // error code.
    case 2: return "Syntax error";
    case 3: return "Unsupported parameter error";
    case 4: return "Connection to message center lost";
    case 5: return "No response from message center";
    case 6: return "General system error";
    case 7: return "Cannot find information";
    case 8: return "Parameter formatting error";
    // Code 9 is also the code this library sends back when the receive callback does not take a
    // delivery or report.
    case 9: return "Requested operation failed";
    case 10: return "Temporary congestion error";
    // Codes from 100 upward are the ones Login traces with the SMSC's own error text.
    case 100: return "Invalid login";
    case 101: return "Incorrect access type";
    case 102: return "Too many users with this login ID";
    case 103: return "Login refused by message center";
    case 104: return "Invalid window size";
    case 105: return "Windowing disabled";
    case 106: return "Virtual SMS center-based barring";
    case 107: return "Invalid subaddr";
    case 108: return "Alias account, login refused";
    // The codes from 300 on name parameters that Submit sets, such as destination, originator,
    // DCS, PID and status report request.
    case 300: return "Incorrect destination address";
    case 301: return "Incorrect number of destination addresses";
    case 302: return "Syntax error in user data parameter";
    case 303: return "Incorrect bin/head/normal user data parameter combination";
    case 304: return "Incorrect dcs parameter usage";
    case 305: return "Incorrect validity period parameters usage";
    case 306: return "Incorrect originator address usage";
    case 307: return "Incorrect PID parameter usage";
    case 308: return "Incorrect first delivery parameter usage";
    case 309: return "Incorrect reply path usage";
    case 310: return "Incorrect status report request parameter usage";
    case 311: return "Incorrect cancel enabled parameter usage";
    case 312: return "Incorrect priority parameter usage";
    case 313: return "Incorrect tariff class parameter usage";
    case 314: return "Incorrect service description parameter usage";
    case 315: return "Incorrect transport type parameter usage";
    case 316: return "Incorrect message type parameter usage";
    case 318: return "Incorrect MMs parameter usage";
    case 319: return "Incorrect operation timer parameter usage";
    case 320: return "Incorrect dialogue ID parameter usage";
    case 321: return "Incorrect alpha originator address usage";
    case 322: return "Invalid data for alpha numeric originator";
    case 400: return "Incorrect address parameter usage";
    case 401: return "Incorrect scts parameter usage";
    case 500: return "Incorrect scts parameter usage";
    case 501: return "Incorrect mode parameter usage";
    case 502: return "Incorrect parameter combination";
    case 600: return "Incorrect scts parameter usage";
    case 601: return "Incorrect address parameter usage";
    case 602: return "Incorrect mode parameter usage";
    case 603: return "Incorrect parameter combination";
    case 800: return "Changing password failed";
    case 801: return "Changing password not allowed";
    case 900: return "Unsupported item requested";
    // ResultCode reads up to four digits, so any code up to 9999 without a case here gets this
    // text.
    default: return "Unknown CIMD2 error";
  }
}

}  // namespace talvorn
