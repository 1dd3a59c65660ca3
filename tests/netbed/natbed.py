"""The NAT bed: a client behind a router that plays one kind of NAT, and an "internet" namespace
with the UST servers, built from the namespace test bed's parts (tests/netbed/netbed.py: names,
clean-up of killed runs, the impaired hop of impair.py).

    c (10.212.1.2) veth0 -- lan0 (10.212.1.1) r wan0 (203.0.113.1) -- ha [hop] hb -- veth0 i
                                                                          (203.0.113.10, .11, .12)

Kind "nonat" puts the client straight on the internet segment (203.0.113.2) without a router.
All addresses are documentation or private ones and nothing links to the host's network. In the
client namespace "ust.test" names the three server addresses.

The router's rules (nftables, one template per kind):
    port_restricted  masquerade
    symmetric        masquerade fully-random
    full_cone        masquerade, and UDP arriving on the WAN side DNATed to the client
    addr_restricted  the same DNAT, only from addresses the client has sent to from that port
                     (a dynamic set of address and port)
    blocked          masquerade, UDP dropped both ways
Every kind drops connection-tracking state "new" from the WAN side in input and forward (DNATed
flows accepted first): an unsolicited datagram that got through would leave a conntrack entry
that changes the mapping of a later flow.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import netbed  # noqa: E402

CLIENT = "10.212.1.2"
ROUTER_LAN = "10.212.1.1"
ROUTER_WAN = "203.0.113.1"
CLIENT_NONAT = "203.0.113.2"
SERVERS = ("203.0.113.10", "203.0.113.11", "203.0.113.12")
KINDS = ("nonat", "full_cone", "addr_restricted", "port_restricted", "symmetric", "blocked")

_FILTER = """
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "wan0" ct status dnat accept
    iifname "wan0" ct state new drop
  }
  chain forward {
    type filter hook forward priority 0; policy accept;
%(forward)s
    iifname "wan0" ct status dnat accept
    iifname "wan0" ct state new drop
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "wan0" %(masq)s
  }
"""


def ruleset(kind, client=CLIENT):
    """The router's nftables ruleset for a NAT kind, for the host at client behind it."""
    forward = ""
    masq = "masquerade"
    extra = ""
    if kind == "symmetric":
        masq = "masquerade fully-random"
    elif kind == "blocked":
        forward = "    meta l4proto udp drop"
    elif kind == "full_cone":
        extra = """
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    iifname "wan0" meta l4proto udp dnat to %s
  }""" % client
    elif kind == "addr_restricted":
        # Per mapping: the peer address together with the client's port (masquerade keeps it).
        forward = '    iifname "lan0" meta l4proto udp update @peers { ip daddr . udp sport }'
        extra = """
  set peers {
    type ipv4_addr . inet_service; flags dynamic, timeout; timeout 10m;
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    iifname "wan0" meta l4proto udp ip saddr . udp dport @peers dnat to %s
  }""" % client
    elif kind != "port_restricted":
        raise ValueError("unknown NAT kind %s" % kind)
    return "table ip krvnat {%s%s}\n" % (extra, _FILTER % {"forward": forward, "masq": masq})


def add_namespaces(names):
    """Creates each namespace with IPv6 off and its loopback up."""
    for name in names:
        netbed.sh("ip", "netns", "add", name)
        netbed.sh("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", ns=name, check=False)
        netbed.sh("sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1", ns=name, check=False)
        netbed.sh("ip", "link", "set", "lo", "up", ns=name)


def set_addr(ns, dev, cidr):
    """Gives dev in namespace ns the address cidr and brings it up."""
    netbed.sh("ip", "addr", "add", cidr, "dev", dev, ns=ns)
    netbed.sh("ip", "link", "set", dev, "up", ns=ns)


def load_ruleset(router, kind, client=CLIENT):
    """Loads the ruleset of a NAT kind, for the host at client behind it, into the router namespace."""
    p = subprocess.run(["ip", "netns", "exec", router, "nft", "-f", "-"], input=ruleset(kind, client), text=True,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError("nft: %s" % p.stderr.strip())


def hop_up(hop):
    """Brings up the hop namespace's two ends (ha, hb), promiscuous, for impair.py to bridge."""
    for dev in ("ha", "hb"):
        netbed.sh("ip", "link", "set", dev, "promisc", "on", ns=hop)
        netbed.sh("ip", "link", "set", dev, "up", ns=hop)


class NatBed(netbed.Bed):
    def __init__(self, kind, delay_ms=2.0, seed=1):
        if kind not in KINDS:
            raise ValueError("unknown NAT kind %s" % kind)
        netbed.Bed.__init__(self, delay_ms=delay_ms, seed=seed)
        self.kind = kind
        tag = self.ns["a"][:-1]
        self.ns = {"c": tag + "c", "hop": tag + "h", "i": tag + "i"}
        if kind != "nonat":
            self.ns["r"] = tag + "r"

    def up(self):
        if kind_needs_nft(self.kind) and not shutil.which("nft"):
            raise netbed.Unavailable("no nft command (Debian package nftables)")
        netbed.cleanup_stale()
        add_namespaces(self.ns.values())
        c, hop, i = self.ns["c"], self.ns["hop"], self.ns["i"]
        netbed.sh("ip", "link", "add", "veth0", "netns", i, "type", "veth", "peer", "name", "hb", "netns", hop)
        if self.kind == "nonat":
            netbed.sh("ip", "link", "add", "veth0", "netns", c, "type", "veth", "peer", "name", "ha", "netns", hop)
            set_addr(c, "veth0", CLIENT_NONAT + "/24")
        else:
            r = self.ns["r"]
            netbed.sh("ip", "link", "add", "veth0", "netns", c, "type", "veth", "peer", "name", "lan0", "netns", r)
            netbed.sh("ip", "link", "add", "wan0", "netns", r, "type", "veth", "peer", "name", "ha", "netns", hop)
            set_addr(c, "veth0", CLIENT + "/24")
            netbed.sh("ip", "route", "add", "default", "via", ROUTER_LAN, ns=c)
            set_addr(r, "lan0", ROUTER_LAN + "/24")
            set_addr(r, "wan0", ROUTER_WAN + "/24")
            netbed.sh("sysctl", "-qw", "net.ipv4.ip_forward=1", ns=r)
            load_ruleset(r, self.kind)
        for n, addr in enumerate(SERVERS):
            netbed.sh("ip", "addr", "add", addr + "/24", "dev", "veth0", ns=i)
        netbed.sh("ip", "link", "set", "veth0", "gso_max_segs", "1", ns=i)
        netbed.sh("ip", "link", "set", "veth0", "up", ns=i)
        os.makedirs("/etc/netns/%s" % c, exist_ok=True)
        with open("/etc/netns/%s/hosts" % c, "w") as f:
            f.write("127.0.0.1 localhost\n" + "".join("%s ust.test\n" % a for a in SERVERS))
        hop_up(hop)
        self.start_impair()
        self.wait_path()

    def wait_path(self, limit=10.0):
        """Waits until the router (or the client, without NAT) reaches the servers."""
        import time
        where = "c" if self.kind == "nonat" else "r"
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if not shutil.which("ping"):
                return
            if netbed.sh("ping", "-c", "1", "-W", "1", SERVERS[0], ns=self.ns[where], check=False).returncode == 0:
                return
        raise RuntimeError("the NAT bed's link does not carry traffic")


def kind_needs_nft(kind):
    return kind != "nonat"
