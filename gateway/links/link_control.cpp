// The stop handshake of the auxiliary threads of a link thread.
#include "gateway/links/link_control.h"

#include <unistd.h>

bool StopLinkAuxiliaryThread(LinkThreadControl& control) {
  control.stopRequest.store(1);
  for (int i = 0; i < 150; ++i) {
    if (control.ended.load()) return true;
    usleep(100 * 1000);
  }
  return control.ended.load() != 0;
}
