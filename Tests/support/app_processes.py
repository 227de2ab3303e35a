"""The application's processes as /proc shows them: resident size, CPU time, and its web processes."""

import os


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def cpu_seconds(pid):
    """User and system time of every thread of the process so far, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def web_processes(ancestor):
    """The web processes under the given process (the application), inside their sandbox's processes."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                line = stat.read()
        except OSError:
            continue  # gone meanwhile
        # "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
        names[int(entry)] = line[line.index("(") + 1:line.rindex(")")]
        parents[int(entry)] = int(line[line.rindex(")") + 2:].split()[1])

    def descends(pid):
        for _ in range(64):
            pid = parents.get(pid, 0)
            if pid == ancestor:
                return True
            if pid <= 1:
                return False
        return False

    # The kernel keeps 15 characters of the name.
    return [pid for pid, name in names.items() if name.startswith("WebKitWebProces") and descends(pid)]
