#!/usr/bin/python3
"""Backup and restore against the test directory: quillory beside ldapsearch
and ldapmodify, runs interleaved, medians. Run by run.sh inside the private
network with the fixture's environment (KRB5_CONFIG, KRB5CCNAME,
QUILLORY_REGISTRY) already set."""
import argparse, json, os, re, statistics, subprocess, sys, time

import olefile

TYPES = ["computer", "organizationalUnit", "velmoraTWOMS", "velmoraTWPolicyObject"]
CLK = os.sysconf("SC_CLK_TCK")


def session_cpu(sid):
    """CPU seconds (user + system) of every live process in session sid."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # fields[0] is the state (field 3); session is field 6, utime/stime 14/15.
        if int(fields[3]) == sid:
            total += int(fields[11]) + int(fields[12])
    return total / CLK


class Run:
    def __init__(self, wall, user, sys_, rss_kb, server):
        self.wall, self.user, self.sys, self.rss_kb, self.server = wall, user, sys_, rss_kb, server


def time_v(path):
    """User and system seconds and peak RSS (KiB) from a /usr/bin/time -v report."""
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().rpartition(": ")
            fields[key] = value
    return (float(fields["User time (seconds)"]), float(fields["System time (seconds)"]),
            int(fields["Maximum resident set size (kbytes)"]))


def measure(argv, stdout, log, server_sid, env=None):
    """Runs argv to completion under /usr/bin/time -v, so that CPU and peak
    RSS are those of the tool's own process; wall time, server CPU."""
    report_file = f"{log}.time"
    with open(stdout, "wb") as out, open(log, "ab") as err:
        s0 = session_cpu(server_sid)
        t0 = time.perf_counter()
        child = subprocess.run(["/usr/bin/time", "-v", "-o", report_file, *argv], stdout=out, stderr=err, env=env)
        wall = time.perf_counter() - t0
        s1 = session_cpu(server_sid)
    if child.returncode != 0:
        for path in (stdout, log):
            with open(path, "rb") as f:
                sys.stderr.write(b"".join(f.readlines()[-10:]).decode("utf-8", "replace"))
        sys.exit(f"bench: {' '.join(argv)} failed with exit code {child.returncode}")
    user, sys_, rss = time_v(report_file)
    return Run(wall, user, sys_, rss, s1 - s0)


def measure_together(argvs, stdouts, log, server_sid):
    """Runs the argvs at once, each under /usr/bin/time -v: the wall time of
    all of them together, their summed CPU, the largest peak RSS of one."""
    reports = [f"{log}.{i}.time" for i in range(len(argvs))]
    outs = [open(path, "wb") for path in stdouts]
    with open(log, "ab") as err:
        s0 = session_cpu(server_sid)
        t0 = time.perf_counter()
        children = [subprocess.Popen(["/usr/bin/time", "-v", "-o", report, *argv], stdout=out, stderr=err)
                    for argv, out, report in zip(argvs, outs, reports)]
        codes = [child.wait() for child in children]
        wall = time.perf_counter() - t0
        s1 = session_cpu(server_sid)
    for out in outs:
        out.close()
    for argv, code in zip(argvs, codes):
        if code != 0:
            sys.exit(f"bench: {' '.join(argv)} failed with exit code {code}")
    figures = [time_v(report) for report in reports]
    return Run(wall, sum(f[0] for f in figures), sum(f[1] for f in figures), max(f[2] for f in figures), s1 - s0)


def quiet(argv, env=None):
    """An untimed step of the harness (setting the server's state)."""
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if done.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed: {done.stderr.decode('utf-8', 'replace')[-2000:]}")


def read_ldif(path):
    """Entries of an ldapsearch LDIF (unwrapped): list of (dn, [(attr, line)])."""
    entries, dn, attrs = [], None, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                if dn is not None:
                    entries.append((dn, attrs))
                dn, attrs = None, []
                continue
            if line.startswith("#"):
                continue
            name = re.match(r"[^:]+", line).group(0)
            if name == "dn":
                dn = line
            else:
                attrs.append((name, line))
    if dn is not None:
        entries.append((dn, attrs))
    return entries


def entry_type(attrs):
    classes = {line.split(":", 1)[1].strip() for name, line in attrs if name.lower() == "objectclass"}
    found = [t for t in TYPES if t in classes]
    if len(found) != 1:
        sys.exit(f"bench: an entry has object classes {sorted(classes)}")
    return found[0]


def check_duplicate_stream(self, first_sect, minifat=False):
    """olefile's check that no two streams start at one sector, against a set
    where olefile keeps a list (quadratic in the streams: hours at 100,000)."""
    if not minifat and first_sect in (olefile.DIFSECT, olefile.FATSECT, olefile.ENDOFCHAIN, olefile.FREESECT):
        return
    seen = self.__dict__.setdefault("_seen_mini" if minifat else "_seen_fat", set())
    if first_sect in seen:
        self._raise_defect(olefile.DEFECT_INCORRECT, "Stream referenced twice")
    seen.add(first_sect)


olefile.OleFileIO._check_duplicate_stream = check_duplicate_stream


def file_units(path):
    """Per type of the backup file: number of units and the attribute names
    they hold. The streams are read through the directory tree olefile
    built: opening each by its path would look its name up among all its
    siblings one by one."""
    result = {}
    ole = olefile.OleFileIO(path)
    for storage in ole.root.kids:
        if storage.entry_type != olefile.STGTY_STORAGE:
            continue
        for entry in storage.kids:
            if entry.entry_type != olefile.STGTY_STREAM:
                continue
            xml = ole._open(entry.isectStart, entry.size).read().decode("utf-16-le")
            names = tuple(re.findall(r"<([A-Za-z][A-Za-z0-9]*)[ >/]", xml)[1:])  # after <Unit
            names = tuple(n for n in names if n != "string")
            count, seen = result.get(storage.name, (0, set()))
            seen.add(names)
            result[storage.name] = (count + 1, seen)
    ole.close()
    return result


def write_modify_ldif(entries, attributes, path):
    """Replaces every schema attribute of every object with the values it has now."""
    with open(path, "w", encoding="utf-8") as out:
        for dn, attrs in entries:
            kind = entry_type(attrs)
            out.write(f"{dn}\nchangetype: modify\n")
            for name in attributes[kind]:
                out.write(f"replace: {name}\n")
                for attr, line in attrs:
                    if attr.lower() == name.lower():
                        out.write(name + line[len(attr):] + "\n")
                out.write("-\n")
            out.write("\n")


def median(runs, field):
    return statistics.median(getattr(r, field) for r in runs)


def report(label, runs):
    print(f"{label}: {median(runs, 'wall'):.3f} s median wall "
          f"(user {median(runs, 'user'):.3f} s, sys {median(runs, 'sys'):.3f} s, "
          f"server cpu {median(runs, 'server'):.3f} s, peak RSS {max(r.rss_kb for r in runs) / 1024:.1f} MiB; "
          f"runs {' '.join(f'{r.wall:.3f}' for r in runs)})")


def ratio(label, ours, theirs, goal=None):
    """The median of the per-pair wall-time ratios (pairs ran back to back), with their range."""
    r = sorted(q.wall / t.wall for q, t in zip(ours, theirs))
    print(f"{label}: {statistics.median(r):.2f} (range {r[0]:.2f}-{r[-1]:.2f}, {len(r)} pairs)"
          + (f" (goal <= {goal})" if goal else ""))
    return r


class Figures:
    """What a run measured, per command, for growth.py (--json)."""

    def __init__(self):
        self.commands, self.ratios, self.facts = {}, {}, {}

    def runs(self, label, runs):
        report(label, runs)
        self.commands[label] = [vars(r) for r in runs]

    def ratio(self, label, ours, theirs, goal=None):
        self.ratios[label] = ratio(label, ours, theirs, goal)

    def write(self, path):
        with open(path, "w", encoding="utf-8") as out:
            json.dump({"facts": self.facts, "commands": self.commands, "ratios": self.ratios}, out, indent=1)


# The attribute the harness changes to put the server in another state.
CHANGED = "velmoraTWComputerRegWSLocation"


def change_ldif(entries, path, step, tag):
    """Modifies CHANGED on every step-th computer of entries."""
    with open(path, "w", encoding="utf-8") as out:
        computers = [dn for dn, attrs in entries if entry_type(attrs) == "computer"]
        for i, dn in enumerate(computers):
            if i % step == 0:
                out.write(f"{dn}\nchangetype: modify\nreplace: {CHANGED}\n{CHANGED}: {tag} {i}\n-\n\n")


def revert_ldif(entries, path, step):
    """Gives CHANGED of every step-th computer of entries its value there
    again (change_ldif's computers)."""
    with open(path, "w", encoding="utf-8") as out:
        computers = [(dn, attrs) for dn, attrs in entries if entry_type(attrs) == "computer"]
        for i, (dn, attrs) in enumerate(computers):
            if i % step == 0:
                out.write(f"{dn}\nchangetype: modify\nreplace: {CHANGED}\n")
                for attr, line in attrs:
                    if attr.lower() == CHANGED.lower():
                        out.write(CHANGED + line[len(attr):] + "\n")
                out.write("-\n\n")


def plain_search(ldap, base, classes, units, usn_range=""):
    """One unpaged ldapsearch for the attributes the backup's units hold (the
    union over the unit types), with the security-descriptor flags control
    when the units keep nTSecurityDescriptor, as the backup asks for it;
    with usn_range, of the objects in that range only."""
    names = set()
    for _, seen in units.values():
        for attrs in seen:
            names.update(attrs)
    argv = ["ldapsearch", "-LLL", "-o", "ldif-wrap=no", *ldap, "-b", base]
    if "nTSecurityDescriptor" in names:
        argv += ["-E", "1.2.840.113556.1.4.801=::MAMCAQc="]
    search = f"(|{classes})"
    return argv + [f"(&{search}{usn_range})" if usn_range else search, *sorted(names)]


def quartile_searches(ldap, base, classes, units):
    """Four plain searches as plain_search's, one over each quartile of the
    computers' uSNCreated (the backup splits its read of the computers the
    same way). The first range also takes objects below the lowest computer
    and those without the attribute, the last everything above, so the four
    together return every object once. The USNs are read here, untimed."""
    done = subprocess.run(["ldapsearch", "-LLL", "-o", "ldif-wrap=no", *ldap, "-b", base,
                           "(objectClass=computer)", "uSNCreated"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"bench: the read of the computers' uSNCreated failed: {done.stderr[-2000:]}")
    usns = sorted(int(line.split(":", 1)[1]) for line in done.stdout.splitlines()
                  if line.lower().startswith("usncreated:"))
    if not usns:
        sys.exit("bench: no computer holds uSNCreated")
    bounds = [usns[len(usns) * i // 4] for i in (1, 2, 3)]
    ranges = [f"(|(!(uSNCreated>={bounds[0]}))(!(uSNCreated=*)))",
              f"(&(uSNCreated>={bounds[0]})(!(uSNCreated>={bounds[1]})))",
              f"(&(uSNCreated>={bounds[1]})(!(uSNCreated>={bounds[2]})))",
              f"(uSNCreated>={bounds[2]})"]
    return bounds, [plain_search(ldap, base, classes, units, r) for r in ranges]


def count_entries(path):
    with open(path, "rb") as f:
        return sum(1 for line in f if line.startswith((b"dn: ", b"dn:: ")))


# Labels of the commands, as printed and as keys of --json.
BACKUP = "backup quillory"
PAGED = "backup ldapsearch"
PAGED_SD = "backup ldapsearch with the descriptor controls"
PLAIN = "backup plain ldapsearch of the same attributes"
QUARTERS = "backup 4 plain ldapsearch at once over the uSNCreated quartiles"
NOOP = "restore, nothing changed: quillory"
TEST = "test of the file (-t): quillory"
EXPORT = "export of the file (-x) to /dev/null: quillory"
ALL_Q = "restore, every computer changed: quillory"
ALL_L = "restore, every computer changed: ldapmodify replay"
ONE_Q = "restore, 1 % of computers changed: quillory"
ONE_L = "restore, 1 % of computers changed: ldapmodify replay"
ONE_JUST = "restore, 1 % of computers changed: ldapmodify of just the changed"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quillory", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--runs", type=int, required=True)
    p.add_argument("--samba-pid", type=int, required=True)
    p.add_argument("--secdom", required=True)
    p.add_argument("--profile", action="store_true")
    p.add_argument("--backup-only", action="store_true")
    # The commands whose growth the series follows: without the restore of
    # every computer and the full replays, whose time is the server's commits.
    p.add_argument("--series", action="store_true")
    p.add_argument("--json", help="also write the figures to this file")
    p.add_argument("--seeding-seconds", type=float)
    a = p.parse_args()
    w = a.work
    bak, ldif = f"{w}/backup.qbk", f"{w}/export.ldif"
    log = f"{w}/tools.log"
    ldap = ["-N", "-Q", "-Y", "GSSAPI", "-H", "ldap://localhost"]
    classes = "".join(f"(objectClass={t})" for t in TYPES)
    backup_q = [a.quillory, "-b", "-rf", "-f", bak]
    backup_l = ["ldapsearch", "-LLL", "-o", "ldif-wrap=no", *ldap, "-b", a.secdom,
                "-E", "pr=500/noprompt", f"(|{classes})"]
    # The same export with the two controls that quillory sent on every
    # search before it asked for named attributes (security-descriptor flags
    # 7, domain scope): the server then also returns each object's
    # nTSecurityDescriptor.
    backup_lc = backup_l[:-1] + ["-E", "!1.2.840.113556.1.4.801=::MAMCAQc=", "-E", "1.2.840.113556.1.4.1339",
                                 backup_l[-1]]
    restore_q = [a.quillory, "-r", "-f", bak]
    out_q = f"{w}/quillory.out"
    plain_out = f"{w}/export-plain.ldif"
    quarter_outs = [f"{w}/export-quarter{k}.ldif" for k in range(4)]
    fig = Figures()
    got = {}
    sid = a.samba_pid

    def keep(i, label, run):
        if i:
            got.setdefault(label, []).append(run)

    # One round first, not counted: the server's caches are then warm for all.
    # The file just written is restored to the unchanged server: a restore
    # that finds nothing to change.
    print(f"runs: {a.runs} of each, interleaved, after one uncounted round", flush=True)
    backup_u = backup_4 = None
    for i in range(a.runs + 1):
        keep(i, BACKUP, measure(backup_q, out_q, log, sid))
        if backup_u is None:
            units = file_units(bak)
            backup_u = plain_search(ldap, a.secdom, classes, units)
            bounds, backup_4 = quartile_searches(ldap, a.secdom, classes, units)
            print(f"plain ldapsearch peer: {' '.join(backup_u)}")
            print(f"4 at once: the same, split at uSNCreated {' '.join(map(str, bounds))}", flush=True)
        if not a.backup_only:
            keep(i, NOOP, measure(restore_q, out_q, log, sid))
        keep(i, PAGED, measure(backup_l, ldif, log, sid))
        if not a.series:
            keep(i, PAGED_SD, measure(backup_lc, f"{w}/export-sd.ldif", log, sid))
        keep(i, PLAIN, measure(backup_u, plain_out, log, sid))
        keep(i, QUARTERS, measure_together(backup_4, quarter_outs, log, sid))
        if not a.backup_only:
            keep(i, TEST, measure([a.quillory, "-t", "-f", bak], f"{w}/test.out", log, sid))
            keep(i, EXPORT, measure([a.quillory, "-x", "-f", bak], "/dev/null", log, sid))

    entries = read_ldif(ldif)
    counts = {t: 0 for t in TYPES}
    for _, attrs in entries:
        counts[entry_type(attrs)] += 1
    units = file_units(bak)
    attributes = {}
    for t in TYPES:
        n, seen = units.get(t, (0, set()))
        if n != counts[t]:
            sys.exit(f"bench: {t}: {n} units in the backup file, {counts[t]} objects from ldapsearch")
        if len(seen) > 1:
            sys.exit(f"bench: units of {t} hold different attribute sets")
        attributes[t] = next(iter(seen)) if seen else ()
    plain = count_entries(plain_out)
    if plain != len(entries):
        sys.exit(f"bench: the plain ldapsearch gave {plain} entries, the paged one {len(entries)}")
    quarters = [count_entries(path) for path in quarter_outs]
    if sum(quarters) != len(entries):
        sys.exit(f"bench: the 4 ldapsearch at once gave {'+'.join(map(str, quarters))} entries, "
                 f"the paged one {len(entries)}")

    fig.facts = {"objects": len(entries), "computers": counts["computer"], "file_bytes": os.path.getsize(bak),
                 "runs": a.runs, "seeding_seconds": a.seeding_seconds}
    print(f"objects: {len(entries)} ({', '.join(f'{t} {counts[t]}' for t in TYPES)})")
    print(f"backup file: {os.path.getsize(bak)} bytes (LDIF export {os.path.getsize(ldif)} bytes"
          + ("" if a.series else f", with the controls {os.path.getsize(f'{w}/export-sd.ldif')} bytes") + ")")
    print(f"4 at once: {' + '.join(map(str, quarters))} entries")
    for label in (BACKUP, PAGED, PAGED_SD, PLAIN, QUARTERS, NOOP, TEST, EXPORT):
        if label in got:
            fig.runs(label, got[label])
    fig.ratio("backup ratio quillory/ldapsearch", got[BACKUP], got[PAGED], "0.60")
    if PAGED_SD in got:
        fig.ratio("backup ratio quillory/ldapsearch with the descriptor controls", got[BACKUP], got[PAGED_SD])
    fig.ratio("backup ratio quillory/plain ldapsearch of the same attributes", got[BACKUP], got[PLAIN], "1.0")
    fig.ratio("backup ratio quillory/4 plain ldapsearch at once", got[BACKUP], got[QUARTERS])
    if NOOP in got:
        fig.ratio("restore, nothing changed, ratio to quillory's backup", got[NOOP], got[BACKUP], "1.2")
    sys.stdout.flush()
    if a.backup_only:
        if a.json:
            fig.write(a.json)
        return

    if not a.series:
        # The server in state A is what the backup file holds. State B differs
        # in one attribute of every computer; the file's restore takes B to A and
        # the LDIF replay of B's export takes A back to B, so interleaved runs
        # each change every computer.
        change_ldif(entries, f"{w}/to-b.ldif", 1, "state B")
        quiet(["ldapmodify", *ldap, "-f", f"{w}/to-b.ldif"])
        with open(f"{w}/export-b.ldif", "wb") as out:
            done = subprocess.run(backup_l, stdout=out, stderr=subprocess.PIPE)
            if done.returncode != 0:
                sys.exit("bench: export of state B failed")
        replace_b = f"{w}/replace-b.ldif"
        write_modify_ldif(read_ldif(f"{w}/export-b.ldif"), attributes, replace_b)
        for i in range(a.runs + 1):
            keep(i, ALL_Q, measure(restore_q, out_q, log, sid))
            keep(i, ALL_L, measure(["ldapmodify", *ldap, "-f", replace_b], f"{w}/ldapmodify.out", log, sid))
        fig.runs(ALL_Q, got[ALL_Q])
        fig.runs(ALL_L, got[ALL_L])
        fig.ratio("restore ratio, every computer changed, quillory/ldapmodify", got[ALL_Q], got[ALL_L], "1.05")
        sys.stdout.flush()

    # 1 % of the computers differ from the file before each run of either
    # tool. The peers: the replay of every object of state A (what an admin
    # restores from an export without knowing what changed) and the modify of
    # just the changed computers back to their values in A.
    change_ldif(entries, f"{w}/perturb.ldif", 100, "changed")
    perturb = ["ldapmodify", *ldap, "-f", f"{w}/perturb.ldif"]
    revert_ldif(entries, f"{w}/revert.ldif", 100)
    replace_a = f"{w}/replace-a.ldif"
    if not a.series:
        write_modify_ldif(entries, attributes, replace_a)
    quiet(restore_q)
    for i in range(a.runs + 1):
        quiet(perturb)
        keep(i, ONE_Q, measure(restore_q, out_q, log, sid))
        quiet(perturb)
        keep(i, ONE_JUST, measure(["ldapmodify", *ldap, "-f", f"{w}/revert.ldif"], f"{w}/ldapmodify.out", log, sid))
        if not a.series:
            quiet(perturb)
            keep(i, ONE_L, measure(["ldapmodify", *ldap, "-f", replace_a], f"{w}/ldapmodify.out", log, sid))
    for label in (ONE_Q, ONE_L, ONE_JUST):
        if label in got:
            fig.runs(label, got[label])
    if ONE_L in got:
        fig.ratio("restore ratio, 1 % changed, quillory/ldapmodify", got[ONE_Q], got[ONE_L], "0.20")
    fig.ratio("restore ratio, 1 % changed, quillory/ldapmodify of just the changed", got[ONE_Q], got[ONE_JUST])
    if a.json:
        fig.write(a.json)
    if a.profile:
        profile(a, backup_q, restore_q, len(entries), w)


def request_counts(trace, objects):
    """LDAP requests in a QUILLORY_LDAP_TRACE file, by kind, per object."""
    kinds = {}
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.removeprefix("[LdapHelper] ").rstrip()
            m = re.match(r"---> LdapSession::search\(root\[\d+\] = (.*), scope = (\d), filter = (.*)\)$", line)
            if m:
                base, scope, filt = m.groups()
                base = re.sub(r"^[^,]*,CN=Computers,", "<computer>,CN=Computers,", base)
                kind = f"search base={base} scope={scope} filter={re.sub(r'=[^()]*[0-9A-F]{8}[^()]*', '=<key>', filt)}"
            elif line.startswith("Open object: "):
                kind = "read of one object (base search)"
            elif line.startswith("---> commit("):
                kind = "commit " + line.rsplit(": ", 1)[1]
            elif line.startswith(("Add object", "Remove object", "Open session (Server")):
                kind = line.split(" (")[0].split(":")[0]
            else:
                continue
            kinds[kind] = kinds.get(kind, 0) + 1
    for kind, n in sorted(kinds.items(), key=lambda kv: -kv[1]):
        print(f"  {n:7d} ({n / objects:.3f}/object) {kind}")


def request_waits(strace_out):
    """Time spent waiting for the server's answer, by kind of request, from an
    strace of a run with QUILLORY_LDAP_TRACE: each request on the LDAP socket
    takes the kind of the last trace line written before it; its wait is the
    time in poll on that socket until the next request."""
    kinds = [("GetDomainID: one-level search below DC=Tarnwick", r"search\(root\[\d+\] = DC=Tarnwick, scope = 1"),
             ("GetDomainDN: subtree search from the root", r"search\(.*scope = 2, filter = \(&\(objectClass=domainDNS\)\(velmora"),
             ("open_object: base read, all attributes", r"Open object: "),
             ("commit: modify", r"---> commit\("),
             ("GetIdList: subtree search of one type", r"search\(root\[\d+\] = DC=SecDom"),
             ("other (bind, schema version, domain)", r"")]
    sock, kind, last_trace = None, None, "other"
    n, wait = {}, {}
    start = end = None
    pat = re.compile(r'\d+\s+([\d.]+) (connect|write|poll)\((?:\[\{fd=)?(\d+)(.*) = (-?\d+).*<([\d.]+)>$')
    with open(strace_out, errors="replace") as f:
        for line in f:
            m = pat.match(line)
            if not m:
                continue
            t, call, fd, rest, dur = float(m[1]), m[2], int(m[3]), m[4], float(m[6])
            if call == "connect" and "htons(389)" in rest:
                sock = fd
            elif call == "write" and '"[LdapHelper] ' in rest:
                # Only the line that starts a request names it; the lines
                # after it (attribute lists, values) do not.
                if re.search(r'"\[LdapHelper\] (---> |Open object: |Open session)', rest):
                    last_trace = rest
            elif call == "write" and fd == sock:
                kind = next(k for k, r in kinds if re.search(r, last_trace))
                last_trace = "other"
                n[kind] = n.get(kind, 0) + 1
                start = start or t
            elif call == "poll" and fd == sock and kind:
                wait[kind] = wait.get(kind, 0.0) + dur
                end = t + dur
    for k, _ in kinds:
        if k in n:
            print(f"  {n[k]:7d} requests, {wait.get(k, 0):7.2f} s waiting ({1000 * wait.get(k, 0) / n[k]:.2f} ms each): {k}")
    total = sum(wait.values())
    print(f"  from the first request to the last answer {end - start:.2f} s: waiting for the server {total:.2f} s, "
          f"quillory (traced, under strace) {end - start - total:.2f} s")


def profile(a, backup_q, restore_q, objects, w):
    """One traced backup and restore: the requests they send, then where
    their CPU time goes (perf, when it is there)."""
    for label, argv in (("backup", backup_q), ("restore", restore_q)):
        trace = f"{w}/{label}.ldaptrace"
        env = dict(os.environ, QUILLORY_LDAP_TRACE=trace)
        measure(argv, f"{w}/quillory.out", f"{w}/tools.log", a.samba_pid, env)
        print(f"{label}: LDAP requests of quillory")
        request_counts(trace, objects)
    if subprocess.run(["sh", "-c", "command -v strace"], capture_output=True).returncode == 0:
        trace, out = f"{w}/restore-strace.ldaptrace", f"{w}/restore.strace"
        env = dict(os.environ, QUILLORY_LDAP_TRACE=trace)
        measure(["strace", "-f", "-ttt", "-T", "-e", "trace=connect,write,poll", "-s", "200", "-o", out, *restore_q],
                f"{w}/quillory.out", f"{w}/tools.log", a.samba_pid, env)
        print("restore: quillory's waits for the server, by request")
        request_waits(out)
    if subprocess.run(["sh", "-c", "command -v perf"], capture_output=True).returncode != 0:
        print("perf: not installed, no CPU profile")
        return
    # Inclusive shares (a function with everything it calls) of quillory's
    # own functions and of the client library's decoding and decryption.
    keep = re.compile(r"\] (bcp::|LdapHelper::|torva::|cfb::|ServiceUtils::|sasl_decode|ldap_get_values_len|"
                      r"ldap_result|ldap_modify_ext_s|ldap_search_ext_s)")
    for label, argv in (("backup", backup_q), ("restore", restore_q)):
        data = f"{w}/{label}.perf"
        subprocess.run(["perf", "record", "-q", "-F", "500", "--call-graph", "dwarf,32768", "-o", data, "--", *argv],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--children", "-g", "none",
                              "--percent-limit", "3", "--sort", "sym"],
                             capture_output=True, text=True, check=True).stdout
        print(f"{label}: quillory's CPU by function, inclusive (children%, self%), >= 3%")
        for line in rep.splitlines():
            if keep.search(line) and "(inlined)" not in line:
                print("  " + re.sub(r"\s+", " ", line.strip())[:140])


if __name__ == "__main__":
    main()
