#!/usr/bin/env bash
# lan_info, internet_info and internet_port against a real UPnP router:
# miniupnpd in a network namespace of its own, joined to a second namespace
# (this PC) by a veth pair; its external side is a veth pair inside the
# router's namespace, so nothing leaves the machine. The search goes to the
# router's unicast address through TARN_SSDP_ADDRESS: no multicast datagram.
# Needs root, ip netns, nft and miniupnpd; without them it is skipped (77).
set -euo pipefail
invoke="$1"
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, nftables)"
command -v nft >/dev/null || skip "nft is not installed (nftables)"
miniupnpd=$(command -v miniupnpd || echo /usr/sbin/miniupnpd)
[ -x "$miniupnpd" ] || skip "miniupnpd is not installed (miniupnpd-nftables)"

router="tarn-rt-$$"
pc="tarn-pc-$$"
work=$(mktemp -d)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  ip netns del "$router" 2>/dev/null || true
  ip netns del "$pc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$router" 2>/dev/null || skip "ip netns add failed"
ip netns add "$pc"

in_router() { ip netns exec "$router" "$@"; }
in_pc() { ip netns exec "$pc" "$@"; }

# Each end is made inside its namespace: the host's own namespace never holds
# these names, so runs side by side don't meet.
ip link add tpc0 netns "$pc" type veth peer name trt0 netns "$router"
in_router ip link add text0 type veth peer name text1
for link in lo trt0 text0 text1; do in_router ip link set "$link" up; done
for link in lo tpc0; do in_pc ip link set "$link" up; done
in_router ip addr add 192.168.77.1/24 dev trt0
# A non-reserved external address: miniupnpd refuses mappings behind a reserved one.
in_router ip addr add 45.33.20.7/24 dev text0
in_router ip route add default via 45.33.20.1 dev text0
in_pc ip addr add 192.168.77.20/24 dev tpc0
in_pc ip route add default via 192.168.77.1

# The chains miniupnpd adds its rules to must exist first.
in_router nft -f - <<'NFT'
table inet filter {
  chain miniupnpd { }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT

cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=text0
listening_ip=trt0
http_port=5000
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3e1f5e2a-0000-4000-8000-00000000beef
friendly_name=Namespace Router
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
# Started directly (not through a function), so $! is the daemon itself: ip execs it.
ip netns exec "$router" "$miniupnpd" -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" >"$work/miniupnpd.log" 2>&1 &
daemon=$!

# Wait (with a deadline) until its HTTP port listens.
for _ in $(seq 1 100); do
  in_router ss -ltn 2>/dev/null | grep -q ':5000 ' && break
  sleep 0.1
done
in_router ss -ltn | grep -q ':5000 ' || { cat "$work/miniupnpd.log"; echo "miniupnpd did not start"; exit 1; }

export TARN_SSDP_ADDRESS=192.168.77.1:1900
run() { in_pc env TARN_SSDP_ADDRESS="$TARN_SSDP_ADDRESS" "$invoke" "$@"; }
expect() {  # expect WHAT TEXT PATTERN...
  local what="$1" text="$2"
  shift 2
  for pattern in "$@"; do
    grep -qF -- "$pattern" <<<"$text" || { echo "$what: missing $pattern in $text"; cat "$work/miniupnpd.log"; exit 1; }
  done
}

info=$(run lan_info)
expect lan_info "$info" '"address":"192.168.77.20"' '"port":16010' '"network":null'

info=$(run internet_info)
expect internet_info "$info" '"upnp":true' '"router":"Namespace Router"' '"local":"192.168.77.20"' \
  '"external":"45.33.20.7"' '"reachable":true' '"open":false'

opened=$(run internet_port '{"open":true}')
expect internet_port "$opened" '"ok":true' '"open":true' '"local":"192.168.77.20"'

info=$(run internet_info)
expect "internet_info after the mapping" "$info" '"open":true'

closed=$(run internet_port '{"open":false}')
expect "internet_port closing" "$closed" '"ok":true' '"open":false'
echo "real router: all answers as expected"
