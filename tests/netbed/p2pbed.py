"""The peer-to-peer bed: a client and a device, each behind a router that plays one kind of NAT,
and an "internet" namespace that routes between them and holds the UST server, built from the NAT
bed's parts (tests/netbed/natbed.py: the namespaces, addresses, hop ends and nftables rulesets;
tests/netbed/netbed.py: names, clean-up of killed runs, the impaired hops of impair.py).

    c (10.212.1.2) -- lan0 r wan0 (203.0.113.1) -- [hop h] -- veth0 i (203.0.113.254, servers .10 .11)
    d (10.212.2.2) -- lan0 s wan0 (198.51.100.1) -- [hop k] -- veth1 i (198.51.100.254)

Each hop carries its own one-way delay, so the client reaches the server in one delay and the
device in two. The internet namespace forwards between its two segments; the private LANs are
unknown there, so a test message to the other side's local address goes nowhere. All addresses
are documentation or private ones and nothing links to the host's network. In the client
namespace "ust.test" names the UST server; TRANSFER is the transfer server's address.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import natbed  # noqa: E402
import netbed  # noqa: E402

CLIENT = "10.212.1.2"
DEVICE = "10.212.2.2"
SERVER = natbed.SERVERS[0]
TRANSFER = natbed.SERVERS[1]
NAT_KINDS = ("full_cone", "addr_restricted", "port_restricted", "symmetric")

# Per site: the host's namespace role, its router's and hop's, LAN prefix, WAN address and the
# internet side's gateway address and interface.
_SITES = {
    "c": dict(router="r", hop="h", lan="10.212.1", wan="203.0.113.1", gw="203.0.113.254", inet="veth0"),
    "d": dict(router="s", hop="k", lan="10.212.2", wan="198.51.100.1", gw="198.51.100.254", inet="veth1"),
}


class P2pBed(netbed.Bed):
    def __init__(self, client_kind, device_kind, delay_ms=2.0, seed=1):
        for kind in (client_kind, device_kind):
            if kind not in NAT_KINDS:
                raise ValueError("unknown NAT kind %s" % kind)
        netbed.Bed.__init__(self, delay_ms=delay_ms, seed=seed)
        self.kinds = {"c": client_kind, "d": device_kind}
        tag = self.ns["a"][:-1]
        self.ns = {role: tag + role for role in ("c", "r", "h", "d", "s", "k", "i")}
        self.hops = []

    def up(self):
        if not shutil.which("nft"):
            raise netbed.Unavailable("no nft command (Debian package nftables)")
        netbed.cleanup_stale()
        natbed.add_namespaces(self.ns.values())
        i = self.ns["i"]
        netbed.sh("sysctl", "-qw", "net.ipv4.ip_forward=1", ns=i)
        for host, site in _SITES.items():
            h, r, hop = self.ns[host], self.ns[site["router"]], self.ns[site["hop"]]
            lan = site["lan"]
            netbed.sh("ip", "link", "add", "veth0", "netns", h, "type", "veth", "peer", "name", "lan0", "netns", r)
            netbed.sh("ip", "link", "add", "wan0", "netns", r, "type", "veth", "peer", "name", "ha", "netns", hop)
            netbed.sh("ip", "link", "add", site["inet"], "netns", i, "type", "veth", "peer", "name", "hb", "netns", hop)
            natbed.set_addr(h, "veth0", lan + ".2/24")
            netbed.sh("ip", "link", "set", "veth0", "gso_max_segs", "1", ns=h)
            netbed.sh("ip", "route", "add", "default", "via", lan + ".1", ns=h)
            natbed.set_addr(r, "lan0", lan + ".1/24")
            natbed.set_addr(r, "wan0", site["wan"] + "/24")
            netbed.sh("ip", "route", "add", "default", "via", site["gw"], ns=r)
            netbed.sh("sysctl", "-qw", "net.ipv4.ip_forward=1", ns=r)
            natbed.load_ruleset(r, self.kinds[host], lan + ".2")
            netbed.sh("ip", "addr", "add", site["gw"] + "/24", "dev", site["inet"], ns=i)
            netbed.sh("ip", "link", "set", site["inet"], "gso_max_segs", "1", ns=i)
            netbed.sh("ip", "link", "set", site["inet"], "up", ns=i)
            natbed.hop_up(hop)
            self.start_hop(site["hop"])
        for addr in (SERVER, TRANSFER):
            netbed.sh("ip", "addr", "add", addr + "/24", "dev", "veth0", ns=i)
        self.pin_neighbours()
        c = self.ns["c"]
        os.makedirs("/etc/netns/%s" % c, exist_ok=True)
        with open("/etc/netns/%s/hosts" % c, "w") as f:
            f.write("127.0.0.1 localhost\n%s ust.test\n" % SERVER)
        self.wait_path()

    def pin_neighbours(self):
        """Fixes the link-layer neighbours across the hops. The client's router has the servers on its
        WAN segment, so its first packet to each would otherwise wait for an address resolution
        across the hop, a round trip that a client reaching its servers through a gateway never
        pays and that would land in whichever connect came first."""
        i = self.ns["i"]
        for host, site in _SITES.items():
            r = self.ns[site["router"]]
            inet_mac = self.mac(i, site["inet"])
            on_link = [site["gw"]] + ([SERVER, TRANSFER] if host == "c" else [])
            for addr in on_link:
                netbed.sh("ip", "neigh", "replace", addr, "lladdr", inet_mac, "dev", "wan0", "nud", "permanent", ns=r)
            netbed.sh("ip", "neigh", "replace", site["wan"], "lladdr", self.mac(r, "wan0"), "dev", site["inet"],
                      "nud", "permanent", ns=i)

    @staticmethod
    def mac(ns, dev):
        out = netbed.sh("ip", "-o", "link", "show", "dev", dev, ns=ns).stdout
        return out.split("link/ether", 1)[1].split()[0]

    def start_hop(self, role):
        o = self.opts
        argv = [sys.executable, "-u", os.path.join(HERE, "impair.py"), "--a", "ha", "--b", "hb",
                "--delay", str(o["delay"]), "--jitter", str(o["jitter"]), "--loss", str(o["loss"]),
                "--reorder", str(o["reorder"]), "--dup", str(o["dup"]), "--seed", str(o["seed"])]
        hop = self.popen(role, argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = hop.stdout.readline()
        if line.strip() != b"READY":
            raise RuntimeError("impair.py did not start: %r" % line)
        self.hops.append(hop)

    def wait_path(self, limit=10.0):
        """Waits until both routers reach the server and each other."""
        if not shutil.which("ping"):
            return
        checks = [("r", SERVER), ("s", SERVER), ("r", _SITES["d"]["wan"])]
        deadline = time.monotonic() + limit
        for where, target in checks:
            while netbed.sh("ping", "-c", "1", "-W", "1", target, ns=self.ns[where], check=False).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("the peer-to-peer bed does not carry traffic (%s to %s)" % (where, target))
