#!/usr/bin/env python3
"""Checks zylApplyForEach answer lines: every element answered exactly once.

Usage: check_fanout.py COUNT ALLOWED [REQUIRED]
  COUNT     elements sent by each fan-out
  ALLOWED   comma-separated zylError codes the errors may carry ("" for none)
  REQUIRED  a code at least one error must carry
Reads answer lines on standard input, one per fan-out; prints a summary of each;
exit status 1 on a failure or when there is no line.
"""
import collections
import json
import sys


def check(line, count, allowed, required):
    if line.get("answer") != "success":
        print("FAIL: fan-out not answered: %r" % str(line)[:300])
        return False
    record = line["record"]
    successes = record.get("successes", [])
    errors = record.get("errors", [])
    codes = collections.Counter(error.get("errorCode") for error in errors)
    print("%d elements: %d successes, errors %s" % (count, len(successes), dict(codes)))
    passed = True
    if len(successes) + len(errors) != count:
        print("FAIL: %d answers for %d elements" % (len(successes) + len(errors), count))
        passed = False
    unexpected = set(codes) - allowed
    if unexpected:
        samples = [e for e in errors if e.get("errorCode") in unexpected][:3]
        print("FAIL: unexpected codes %s, e.g. %s" % (sorted(unexpected), samples))
        passed = False
    if required is not None and codes[required] == 0:
        print("FAIL: no error with code %d" % required)
        passed = False
    return passed


def main():
    count = int(sys.argv[1])
    allowed = {int(code) for code in sys.argv[2].split(",") if code}
    required = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
    lines = [text for text in sys.stdin.read().splitlines() if text.strip()]
    if not lines:
        print("FAIL: no answer line")
        return 1
    passed = True
    for text in lines:
        try:
            line = json.loads(text)
        except ValueError:
            print("FAIL: not an answer line: %r" % text[:200])
            passed = False
            continue
        passed = check(line, count, allowed, required) and passed
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
