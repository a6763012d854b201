#!/usr/bin/env bash
# Signing in through the one-shot front door, against the loopback sign-in services: no window
# opens there, so ms_login prints the sign-in address and reads the address the browser ended
# on from standard input; a password travels on standard input ("-"), never in the arguments.
set -u
quarn=$1
fakes=$2
scratch=$(mktemp -d)
trap 'kill "$fakes_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
fail=0
no() { echo "FAIL $*"; fail=1; }

mkfifo "$scratch/hold"
"$fakes" "$scratch" <"$scratch/hold" >"$scratch/fakes.out" &
fakes_pid=$!
exec 3>"$scratch/hold"  # the fakes serve until this closes
until grep -q '^{' "$scratch/fakes.out" 2>/dev/null; do kill -0 "$fakes_pid" 2>/dev/null || break; sleep 0.1; done
export QUARN_ENDPOINTS=$(head -n1 "$scratch/fakes.out" | jq -r .endpoints)
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy
[[ -n $QUARN_ENDPOINTS && $QUARN_ENDPOINTS != null ]] || { echo "FAIL the fake services did not start"; exit 1; }

# Microsoft: the address on stderr, the pasted redirect on stdin, the account on stdout.
redirect='https://login.live.com/oauth20_desktop.srf?code=M.C5_fake&lc=2052'
out=$(printf '%s\n' "$redirect" | "$quarn" invoke ms_login '{}' 2>"$scratch/err"); rc=$?
[[ $rc == 0 ]] || no "ms_login: status $rc: $(cat "$scratch/err")"
[[ $(jq -r '.kind + " " + .username' <<<"$out") == "microsoft Notch2" ]] || no "ms_login: $out"
grep -q 'oauth20_authorize.srf?client_id=00000000402b5328&response_type=code' "$scratch/err" || no "ms_login: no address"
grep -q '"微软正版登录成功：Notch2"' "$scratch/err" || no "ms_login: no success line"
# Nothing pasted: the sign-in ends saying that no address came, not that a window was closed.
out=$("$quarn" invoke ms_login '{}' </dev/null 2>"$scratch/err"); rc=$?
[[ $rc == 1 && $(tail -n1 "$scratch/err") == "没有收到登录完成后的地址（输入已结束）" ]] ||
    no "ms_login without input: $rc $(cat "$scratch/err")"
# The address can come back in a second call too (as the page does in browser mode).
out=$("$quarn" invoke ms_login "{\"redirect\": \"$redirect\"}" </dev/null 2>"$scratch/err"); rc=$?
[[ $rc == 0 && $(jq -r .uuid <<<"$out") == 069a79f444e94726a5befca90e38aaf5 ]] || no "ms_login redirect: $rc $out"

# Yggdrasil at the preset site, the arguments on standard input.
out=$(printf '%s' '{"server": "https://littleskin.cn/api/yggdrasil", "username": "player@example.com",
                    "password": "pw-Secret-42"}' | "$quarn" invoke ygg_login - 2>"$scratch/err"); rc=$?
[[ $rc == 0 ]] || no "ygg_login: status $rc: $(cat "$scratch/err")"
[[ $(jq -r '.step + " " + ([.profiles[].name] | join(","))' <<<"$out") == "choose_profile Alex_Ygg,Steve_Ygg" ]] ||
  no "ygg_login: $out"
grep -q 'pw-Secret-42' "$scratch/err" && no "ygg_login: the password reached the output"
# A malformed argument text is refused without quoting it back.
out=$(printf '%s' '{"password": "pw-Secret-42",' | "$quarn" invoke ygg_login - 2>"$scratch/err"); rc=$?
[[ $rc == 2 ]] || no "bad arguments: status $rc"
grep -q 'pw-Secret-42' "$scratch/err" && no "bad arguments: the password was quoted back: $(cat "$scratch/err")"

exec 3>&-
exit $fail
