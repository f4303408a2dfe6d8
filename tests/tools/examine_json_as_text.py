#!/usr/bin/env python3
"""Reads one TessaryInspect --json object (schema 1) on standard input and prints the text lines
the same command prints without --json, following the rules its manual page gives for the two
forms. A test compares the two, so that the JSON carries every value of the text. With
--schema FILE the object is first validated against that JSON Schema (python3-jsonschema); a
report that does not fit it ends the script with exit code 2 and the validator's words."""
import json
import sys

# The word a failed verdict is given in the text, per member.
FAILED = {"digest": "mismatch", "signature": "invalid", "timestamp": "invalid",
          "trust": "untrusted", "timestamp-trust": "untrusted", "checksum": "mismatch",
          "login": "refused"}
# Members only the JSON has (the text says them otherwise or not at all).
JSON_ONLY = {"schema", "command", "ok", "file", "index", "entry", "nested-in", "failed",
             "entries-list"}


def code_text(code):
    return "%08X" % code


def verdict_text(name, v):
    if v["ok"]:
        if name == "timestamp":
            return v.get("time") or "none"
        return "ok"
    why = v["reason"] or ""
    if v["code"] is not None:
        why += ("; " if why else "") + "code " + code_text(v["code"])
    return FAILED[name] + (" (" + why + ")" if why else "")


def scalar(value):
    if isinstance(value, bool):
        return "yes" if value else "no"
    return str(value)


def signature_lines(sig, prefix, timestamp_kind):
    out = []
    if prefix:
        out.append(("origin", "entry %d" % sig["entry"] if sig["nested-in"] is None
                    else "nested in %d" % sig["nested-in"]))
    for name, value in sig.items():
        if name in JSON_ONLY:
            continue
        if name == "timestamp-trust" and value is None:
            value = ("not judged (countersignature)"
                     if sig["timestamp"]["kind"] == "countersignature" else "none")
            out.append((name, value))
        elif isinstance(value, dict):
            out.append((name, verdict_text(name, value)))
        else:
            out.append((name, scalar(value)))
    return [(prefix + n, v) for n, v in out]


def object_line(o):
    text = o["class"] + ' "%s"' % o["label"]
    if o["id"]:
        text += " (id %s)" % o["id"]
    if o["class"] == "certificate":
        if o["readable"]:
            text += ", subject %s, expires %s" % (o["subject"], o["expires"])
        else:
            text += ", not a readable X.509 certificate"
    elif o["key-type"] == "RSA":
        text += ", RSA %d" % o["bits"]
    else:
        text += ", " + ("EC" if o["key-type"] == "EC" else "key type " + o["key-type"])
    return [("object", text), ("uri", o["uri"])]


def slot_lines(slot):
    out = [("slot", "%d %s" % (slot["slot"], slot["slot-description"]))]
    state = slot["token-state"]
    if state != "ready":
        return out + [("token", state)]
    token = '"%s"' % slot["label"] + (" (serial %s)" % slot["serial"] if slot["serial"] else "")
    out.append(("token", token))
    for name, value in slot.items():
        if name in ("slot", "slot-description", "token-state", "label", "serial"):
            continue
        if name == "objects":
            for o in value:
                out += object_line(o)
        elif isinstance(value, dict):
            out.append((name, verdict_text(name, value)))
        else:
            out.append((name, scalar(value)))
    return out


def main():
    report = json.loads(sys.stdin.read())
    if len(sys.argv) == 3 and sys.argv[1] == "--schema":
        import jsonschema
        with open(sys.argv[2], encoding="utf-8") as f:
            schema = json.load(f)
        validator = jsonschema.Draft202012Validator(schema)
        errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
        if errors:
            for e in errors:
                print("schema: %s at %s" % (e.message, "/".join(map(str, e.path))),
                      file=sys.stderr)
            sys.exit(2)
    assert report["schema"] == 1
    lines = []
    if "error" in report:
        error = report["error"]
        code = " (code %s)" % code_text(error["code"]) if error["code"] is not None else ""
        for name, value in report.items():
            if name not in JSON_ONLY and name != "error":
                lines.append((name, scalar(value)))
        lines.append(("error", error["message"] + code))
    elif report["command"] == "verify":
        signatures = report["signatures"]
        lines.append(("signatures", str(len(signatures))))
        for i, sig in enumerate(signatures):
            lines += signature_lines(sig, "" if i == 0 else "signature-%d-" % (i + 1), None)
            if i == 0:
                lines.append(("checksum", verdict_text("checksum", report["checksum"])))
        failed = report["failed"]
        lines.append(("result", "ok" if not failed else "failed (" + ", ".join(failed) + ")"))
    elif report["command"] == "extract":
        lines.append(("entries", str(report["entries"])))
        lines.append(("extracted", "%d bytes" % report["bytes"]))
    else:
        for name, value in report.items():
            if name in JSON_ONLY:
                continue
            if name == "slots":
                for slot in value:
                    lines += slot_lines(slot)
            elif isinstance(value, dict):
                lines.append((name, verdict_text(name, value)))
            else:
                lines.append((name, scalar(value)))
    for name, value in lines:
        print("%s: %s" % (name, value))


if __name__ == "__main__":
    main()
