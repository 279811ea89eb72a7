// UcpSet: the settings record of a UCP/EMI or CIMD2 link, filled by the link
// from its section and handed to the protocol clients' keep-alive call.
// Shared by the links and by the Brevik and Talvorn libraries.
#pragma once

#include <cstdint>

struct UcpSet {
  char userName[150];          // UserName
  char password[150];          // Password
  uint32_t localPort;          // LocalPort, 0: none
  int32_t receive;             // Receive: start the receive listener
  char firstSender[150];       // SenderAddress cut at its first ","
  char senderList[500];        // SenderAddress
  char bindAddress[50];        // BindIP
  int32_t senderOverride;      // SenderAddressOverride (default yes)
  uint32_t keepAliveSeconds;   // KeepAlive, 0: no keep-alive exchange
  char routeName[100];         // RouteName
  int32_t disableReceipts;     // DisableDeliveryReceipt
  uint32_t receivePort;        // ReceivePort, 0: none
};
