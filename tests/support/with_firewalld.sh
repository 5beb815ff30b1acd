#!/usr/bin/env bash
# Runs a command as an ordinary user (uid 65534) beside the real firewalld, inside two network
# namespaces of its own: the computer's, where en0 holds 192.168.77.2/24, and the phone's, at the
# other end of a veth pair, 192.168.77.3/24. firewalld, polkitd and a system bus of their own live
# in the computer's namespace; nothing of this machine's firewall, buses or polkit rules is
# touched, and everything is removed afterwards, also on failure.
#   with_firewalld.sh [--allow[-once] ACTION]... [--firewall-cmd 'ARGS']... -- COMMAND [ARGS...]
# --allow: polkit answers yes for the test user to this action (as if the password was typed);
#   --allow-once: to the first question only (as a password typed once and then forgotten);
#   actions not allowed get the installed policy's answer, and no agent asks anyone.
# --no-polkit: no polkitd on the bus (firewalld then answers root alone).
# --firewall-cmd: a change firewall-cmd makes as root before the command runs (split on spaces).
# The command finds: DBUS_SYSTEM_BUS_ADDRESS; ZORV_LAN_INTERFACE and ZORV_LAN_ADDRESS;
# ZORV_FIREWALLD_CALLS, every method call sent to firewalld as dbus-monitor prints it
# ("member=NAME"; it may lag a little behind the bus); and the phone: write "HOST PORT" lines to
# $ZORV_PHONE_ASK and read, per line, "open" or "closed" from $ZORV_PHONE_ANSWER: whether a TCP
# connection from the phone's namespace was accepted.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: network namespaces and a firewall daemon need root"
  exit 77
fi
command -v firewalld >/dev/null || { echo "firewalld is missing (scripts/install-deps.sh)" >&2; exit 1; }

allowed=()
allowed_once=()
setup=()
polkit=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --allow) allowed+=("$2"); shift 2 ;;
    --allow-once) allowed_once+=("$2"); shift 2 ;;
    --no-polkit) polkit=; shift ;;
    --firewall-cmd) setup+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[[ $# -ge 1 ]] || {
  echo "usage: with_firewalld.sh [--allow[-once] ACTION]... [--no-polkit]" \
       "[--firewall-cmd ARGS]... -- COMMAND" >&2
  exit 2
}

tag="$$-$RANDOM"
computer="zorv-fw-pc-$tag"
phone="zorv-fw-phone-$tag"
work=$(mktemp -d /tmp/zorv-firewalld.XXXXXX)
cleanup() {
  for ns in "$computer" "$phone"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  if [[ ${ZORV_KEEP_FIREWALLD_LOGS:-} == 1 ]]; then
    echo "logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM
chmod 755 "$work"

ip netns add "$computer"
ip netns add "$phone"
ip -n "$computer" link add en0 type veth peer name phone0 netns "$phone"
ip -n "$computer" addr add 192.168.77.2/24 dev en0
ip -n "$phone" addr add 192.168.77.3/24 dev phone0
for ns in "$computer" "$phone"; do ip -n "$ns" link set lo up; done
ip -n "$computer" link set en0 up
ip -n "$phone" link set phone0 up

# The system bus: a socket file (abstract sockets belong to one network namespace), open to all.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
read -r address < <(ip netns exec "$computer" dbus-daemon --config-file="$work/bus.conf" --fork \
                      --print-address=1)
export DBUS_SYSTEM_BUS_ADDRESS=$address

# polkit's rules for the test user, seen by polkitd alone (a mount namespace of its own).
mkdir "$work/rules"
{
  echo 'var asked = {};'
  echo 'polkit.addRule(function(action, subject) {'
  echo '  if (subject.user != "nobody") return polkit.Result.NOT_HANDLED;'
  for action in "${allowed[@]}"; do
    echo "  if (action.id == \"$action\") return polkit.Result.YES;"
  done
  for action in "${allowed_once[@]}"; do
    echo "  if (action.id == \"$action\" && !asked[action.id]) {"
    echo '    asked[action.id] = true;'
    echo '    return polkit.Result.YES;'
    echo '  }'
  done
  echo '});'
} >"$work/rules/10-zorv-test.rules"
chown -R polkitd "$work/rules"
chmod 700 "$work/rules"
if [[ -n $polkit ]]; then
  ip netns exec "$computer" bash -c \
    "mount --bind '$work/rules' /etc/polkit-1/rules.d && exec /usr/lib/polkit-1/polkitd --no-debug" \
    >"$work/polkitd.log" 2>&1 &
  disown
fi

# Every call to firewalld, recorded from the start: also those polkit refuses, which firewalld
# itself does not log. The monitor is in place once it has given up its name.
ip netns exec "$computer" dbus-monitor --address "$address" \
  "type='method_call',destination='org.fedoraproject.FirewallD1'" >"$work/firewalld-calls.log" 2>&1 &
disown
for _ in $(seq 100); do grep -q "member=NameLost" "$work/firewalld-calls.log" && break; sleep 0.05; done

# firewalld with a copy of the installed configuration, and a /run of its own for its files.
cp -a /etc/firewalld "$work/firewalld-etc"
ip netns exec "$computer" bash -c \
  "mount -t tmpfs zorv-run /run && exec firewalld --nofork --nopid --system-config '$work/firewalld-etc' --log-target console" \
  >"$work/firewalld.log" 2>&1 &
disown

ask() { dbus-send --bus="$address" --print-reply "$@" 2>/dev/null; }
ready=
for _ in $(seq 300); do
  if ask --dest=org.fedoraproject.FirewallD1 /org/fedoraproject/FirewallD1 \
       org.freedesktop.DBus.Properties.Get string:org.fedoraproject.FirewallD1 string:state |
       grep -q '"RUNNING"' &&
     { [[ -z $polkit ]] ||
       ask --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
         string:org.freedesktop.PolicyKit1 | grep -q "boolean true"; }; then
    ready=1
    break
  fi
  sleep 0.1
done
if [[ -z $ready ]]; then
  echo "firewalld or polkitd did not come up; their logs:" >&2
  cat "$work/firewalld.log" "$work/polkitd.log" >&2
  exit 1
fi

for change in "${setup[@]}"; do
  # shellcheck disable=SC2086  # the change is a list of arguments
  ip netns exec "$computer" firewall-cmd $change >/dev/null
done

# The phone: connects when asked, from its own namespace, and says whether it was let in.
mkfifo -m 600 "$work/phone-ask" "$work/phone-answer"
chown 65534:65534 "$work/phone-ask" "$work/phone-answer"
ip netns exec "$phone" bash -c '
  exec 3<"$1" 4>"$2"
  while read -r host port <&3; do
    if timeout 5 bash -c "exec 5<>/dev/tcp/$host/$port" 2>/dev/null; then echo open >&4; else echo closed >&4; fi
  done' phone "$work/phone-ask" "$work/phone-answer" &
disown

mkdir -m 700 "$work/home"
chown 65534:65534 "$work/home"
status=0
ip netns exec "$computer" setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$work/home" ZORV_TEST_BUSES=1 ZORV_LAN_INTERFACE=en0 ZORV_LAN_ADDRESS=192.168.77.2 \
  ZORV_FIREWALLD_CALLS="$work/firewalld-calls.log" \
  ZORV_PHONE_ASK="$work/phone-ask" ZORV_PHONE_ANSWER="$work/phone-answer" "$@" || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- firewalld" >&2; tail -n 30 "$work/firewalld.log" >&2
  [[ -z $polkit ]] || { echo "--- polkitd" >&2; tail -n 30 "$work/polkitd.log" >&2; }
fi
exit $status
