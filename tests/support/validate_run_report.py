#!/usr/bin/env python3
"""Checks run reports against doc/run-report.schema.json, and what a schema
cannot say: the counts agree with the hosts' entries.

usage: validate_run_report.py SCHEMA REPORT...
Prints one line per fault and exits 1 when there is any, else exits 0."""
import json
import sys

import jsonschema


def faults(schema, path):
    try:
        with open(path, "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        return [f"{path}: not a JSON document: {e}"]
    found = [f"{path}: {'/'.join(map(str, e.absolute_path))}: {e.message}"
             for e in jsonschema.Draft202012Validator(schema).iter_errors(report)]
    if found:
        return found
    hosts, counts = report["hosts"], report["counts"]
    failed = sum(1 for h in hosts if h["ending"] != "succeeded")
    if counts["hosts"] != len(hosts):
        found.append(f"{path}: counts.hosts {counts['hosts']} but {len(hosts)} entries")
    if counts["failed"] != failed or counts["succeeded"] != len(hosts) - failed:
        found.append(f"{path}: counts {counts} but {failed} entries did not succeed")
    if report["exit_status"] == 0 and failed:
        found.append(f"{path}: exit status 0 with failed hosts")
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    found = [line for path in sys.argv[2:] for line in faults(schema, path)]
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
