#!/bin/bash
# Each library the programs load by name, and the linked Quillet and Pavodll, exports
# exactly the entry points its header declares (for Corvale: the procedures the X-list of smpp/corvale.h
# names, which the gateway and the configuration program bind), and nothing
# of its insides or of the static helpers linked into it.
set -u
fail=0

# name, header, how the header names its entry points, the fewest it may
# name (fewer means the header was not read as meant)
libraries="Corvale smpp/corvale.h xlist 5
Halvec outside/halvec/halvec.h decl 5
Orbell outside/orbell/orbell.h decl 5
Dunmer outside/dunmer/dunmer.h decl 5
Pavodll outside/pavodll/pavodll.h decl 20
Brevik outside/brevik/brevik.h decl 5
Talvorn outside/talvorn/talvorn.h decl 5
Quillet outside/quillet/quillet.h decl 1"

# Function names declared at the start of a line (typedefs and wrapped
# argument lines start otherwise), or listed as X(Name, ...).
declared() {
  if [ "$2" = xlist ]; then
    grep -oE '^ *X\(([A-Za-z_][A-Za-z0-9_]*),' "$1" | sed -E 's/ *X\(([A-Za-z0-9_]+),/\1/'
  else
    grep -oE '^[A-Za-z_][A-Za-z0-9_ *]*[ *][A-Za-z_][A-Za-z0-9_]*\(' "$1" | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/'
  fi | sort
}

# The Corvale list as the gateway binds it, so that a name dropped from the
# header is noticed too.
corvale="SMPPBind SMPPCheckLinkStatus SMPPConnect SMPPEnquireLink SMPPErrorText SMPPReceiveFromAsyncQ
SMPPServerAcceptLogin SMPPServerEnquireLink SMPPServerRejectLogin SMPPServerSetActivityCallback
SMPPServerSetReceiveMessageCallback SMPPServerSubmitMessage SMPPServerWaitForLogin SMPPServerYield
SMPPSetDebugMode SMPPSetFlushWaitCallback SMPPSetReceiveMessageCallback SMPPSetStopCheck SMPPSubmitMessage SMPPSubmitMessageAsync SMPPUnbind
SMPPYield"

while read -r name header style fewest; do
  lib="$TARSK_BIN/lib$name.so"
  if [ ! -f "$lib" ]; then echo "missing $lib"; fail=1; continue; fi
  expected=$(declared "$TARSK_SOURCE/$header" "$style")
  if [ "$(echo "$expected" | wc -w)" -lt "$fewest" ]; then echo "$header: too few entry points found"; fail=1; continue; fi
  actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
  if [ "$actual" != "$expected" ]; then
    echo "lib$name.so exports other names than $header declares:"
    diff <(echo "$expected") <(echo "$actual")
    fail=1
  else
    echo "ok: lib$name.so, $(echo "$actual" | wc -l) exports"
  fi
done <<< "$libraries"

want=$(echo $corvale | tr ' ' '\n' | sort)
if [ "$want" != "$(declared "$TARSK_SOURCE/smpp/corvale.h" xlist)" ]; then
  echo "smpp/corvale.h lists other names:"; diff <(echo "$want") <(declared "$TARSK_SOURCE/smpp/corvale.h" xlist)
  fail=1
fi
exit $fail
