#!/usr/bin/python3
"""Derives the domestic (CN) address ranges from Debian's geoip-database.

The package ships the country data in the legacy binary format: a binary
trie of 3-byte little-endian records, two per node (the 0 branch, then the 1
branch). A record value below COUNTRY_BEGIN is the next node; a value at or
above it is a leaf whose country id is value - COUNTRY_BEGIN. The IPv4 file
is 32 levels deep, the IPv6 file 128. The country id of "CN" and a spot check
of the result come from the package's own library (libGeoIP) so that this
reader cannot silently drift from it.

Usage: scripts/gen-geoip-cn.py [OUTPUT]   (default client/rules/geoip-cn.txt)
Installs geoip-database and geoip-bin (which brings libGeoIP) when missing.
"""

import ctypes
import ipaddress
import os
import subprocess
import sys

V4_DB = "/usr/share/GeoIP/GeoIP.dat"
V6_DB = "/usr/share/GeoIP/GeoIPv6.dat"
COUNTRY_BEGIN = 16776960
RECORD = 3

# IPv6 blocks that only re-express IPv4 space (mapped, compatible, 6to4,
# Teredo); the IPv4 list already covers those addresses.
V4_ALIASES = [
    ipaddress.ip_network("::/96"),
    ipaddress.ip_network("::ffff:0:0/96"),
    ipaddress.ip_network("2002::/16"),
    ipaddress.ip_network("2001::/32"),
]


def ensure_packages():
    missing = [p for p in ("geoip-database", "geoip-bin") if not installed(p)]
    if missing:
        subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing], check=True)


def installed(pkg):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", pkg], capture_output=True, text=True)
    return "install ok installed" in r.stdout


def package_version(pkg):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True, check=True)
    return r.stdout.strip()


def load_libgeoip():
    lib = ctypes.CDLL("libGeoIP.so.1")
    lib.GeoIP_id_by_code.argtypes = [ctypes.c_char_p]
    lib.GeoIP_id_by_code.restype = ctypes.c_int
    lib.GeoIP_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
    lib.GeoIP_open.restype = ctypes.c_void_p
    for name in ("GeoIP_country_code_by_addr", "GeoIP_country_code_by_addr_v6"):
        fn = getattr(lib, name)
        fn.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        fn.restype = ctypes.c_char_p
    return lib


def leaves_of(path, bits, country_id):
    """Yields (first address as int, prefix length) of every leaf with the id."""
    with open(path, "rb") as f:
        data = f.read()

    def record(node, branch):
        at = (node * 2 + branch) * RECORD
        return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)

    stack = [(0, 0, 0)]  # node, address so far, depth
    while stack:
        node, addr, depth = stack.pop()
        for branch in (0, 1):
            child_addr = addr | (branch << (bits - 1 - depth))
            value = record(node, branch)
            if value >= COUNTRY_BEGIN:
                if value - COUNTRY_BEGIN == country_id:
                    yield child_addr, depth + 1
            elif depth + 1 < bits:
                stack.append((value, child_addr, depth + 1))
            else:
                raise ValueError(f"{path}: trie deeper than {bits} bits")


def networks(path, version, country_id):
    bits = 32 if version == 4 else 128
    cls = ipaddress.IPv4Network if version == 4 else ipaddress.IPv6Network
    nets = [cls((addr, plen)) for addr, plen in leaves_of(path, bits, country_id)]
    if version == 6:
        nets = [n for n in nets if not any(n.subnet_of(a) for a in V4_ALIASES)]
    return list(ipaddress.collapse_addresses(nets))


def spot_check(lib, nets, version):
    """Asks libGeoIP about the first, middle and last address of every 50th network."""
    db = V4_DB if version == 4 else V6_DB
    gi = lib.GeoIP_open(db.encode(), 0)
    if not gi:
        raise RuntimeError(f"libGeoIP cannot open {db}")
    lookup = lib.GeoIP_country_code_by_addr if version == 4 else lib.GeoIP_country_code_by_addr_v6
    for net in nets[::50]:
        for addr in (net[0], net[net.num_addresses // 2], net[-1]):
            code = lookup(gi, str(addr).encode())
            if code != b"CN":
                raise RuntimeError(f"libGeoIP places {addr} ({net}) in {code!r}, not CN")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "client", "rules", "geoip-cn.txt")
    ensure_packages()
    lib = load_libgeoip()
    cn = lib.GeoIP_id_by_code(b"CN")
    v4 = networks(V4_DB, 4, cn)
    v6 = networks(V6_DB, 6, cn)
    spot_check(lib, v4, 4)
    spot_check(lib, v6, 6)
    with open(out, "w", encoding="ascii") as f:
        f.write("# Domestic (CN) address ranges, IPv4 then IPv6, one CIDR per line.\n")
        f.write(f"# Derived from Debian geoip-database {package_version('geoip-database')} by\n")
        f.write("# scripts/gen-geoip-cn.py; see README.md beside this file.\n")
        f.write("# This product includes GeoLite data created by MaxMind, available from\n")
        f.write("# http://maxmind.com/\n")
        for net in v4 + v6:
            f.write(f"{net}\n")
    print(f"{out}: {len(v4)} IPv4 and {len(v6)} IPv6 networks")


if __name__ == "__main__":
    main()
