#!/usr/bin/env bash
# The one-shot front door: results on stdout with status 0, errors on stderr with status 1.
set -u
quarn=$1
fail=0
check() {  # name, expected status, expected stdout pattern, expected stderr text, command...
  local name=$1 want_rc=$2 want_out=$3 want_err=$4; shift 4
  local out err rc
  out=$("$@" 2>/tmp/quarn-invoke-err.$$); rc=$?
  err=$(cat /tmp/quarn-invoke-err.$$)
  if [[ $rc != "$want_rc" ]]; then echo "FAIL $name: status $rc, want $want_rc ($err)"; fail=1; fi
  if [[ -n $want_out ]] && ! [[ $out =~ $want_out ]]; then echo "FAIL $name: stdout '$out'"; fail=1; fi
  if [[ -n $want_err && $err != "$want_err" ]]; then echo "FAIL $name: stderr '$err'"; fail=1; fi
}
check default_root 0 '^"[^"]+"$' '' "$quarn" invoke default_root '{}'
check not_found 1 '^$' 'Command Default_root not found' "$quarn" invoke Default_root '{}'
check missing_key 1 '^$' \
  'invalid args `root` for command `list_instances`: command list_instances missing required key root' \
  "$quarn" invoke list_instances '{}'
check portable_none 0 '^(null|".*")$' '' "$quarn" invoke check_portable_root
check bad_json 2 '^$' '' "$quarn" invoke default_root '{not json'
# The one-shot start loads none of the window's libraries (they come with the window module).
loaded=$(LD_DEBUG=libs "$quarn" invoke default_root '{}' 2>&1 >/dev/null | grep -oE 'calling init: [^ ]+' |
         grep -E 'lib(gtk|gdk|webkit2gtk|javascriptcoregtk|soup|glib|gobject|gio)-' | sort -u)
if [[ -n $loaded ]]; then echo "FAIL one-shot start loads window libraries: $loaded"; fail=1; fi
rm -f /tmp/quarn-invoke-err.$$
exit $fail
