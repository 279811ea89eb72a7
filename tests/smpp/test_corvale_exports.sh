#!/bin/bash
# libCorvale.so exports exactly the procedures the gateway and the
# configuration program bind by name, and smpp/corvale.h lists the same set.
set -u
lib="$TARSK_BIN/libCorvale.so"
[ -f "$lib" ] || { echo "missing $lib"; exit 1; }
expected="SMPPBind SMPPCheckLinkStatus SMPPConnect SMPPEnquireLink SMPPErrorText SMPPReceiveFromAsyncQ
SMPPServerAcceptLogin SMPPServerEnquireLink SMPPServerRejectLogin SMPPServerSetActivityCallback
SMPPServerSetReceiveMessageCallback SMPPServerSubmitMessage SMPPServerWaitForLogin SMPPServerYield
SMPPSetDebugMode SMPPSetReceiveMessageCallback SMPPSubmitMessage SMPPSubmitMessageAsync SMPPUnbind SMPPYield"
expected=$(echo $expected | tr ' ' '\n' | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported names differ:"; diff <(echo "$expected") <(echo "$actual"); exit 1
fi
header=$(grep -oE '^ *X\((SMPP[A-Za-z]+),' "$TARSK_SOURCE/smpp/corvale.h" | sed -E 's/ *X\(([A-Za-z]+),/\1/' | sort)
if [ "$header" != "$expected" ]; then
  echo "corvale.h lists other names:"; diff <(echo "$expected") <(echo "$header"); exit 1
fi
echo "ok: $(echo "$actual" | wc -l) exports"
