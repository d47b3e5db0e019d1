# A channel peer for process tests (the call client library, zq-host), written with Python's standard library alone.
"""Listens on the channel socket, reads each call packet and answers it.

Usage: channelpeer.py <socket path> [<expected X-ZqVersion>]
With an expected version, each call's head and envelope are checked too, and a
call that differs is answered with a SOAP fault naming what was found wrong.
A call's "answerMode" parameter says how its answer is written: whole (the
default), bytes (one byte per write) or trailing-lf (whole, then a line feed).
A call's "answerAs" parameter names another method whose answer it gets, as a
broken or hostile worker might send; so does the environment's
ZQ_CHANNEL_PEER_ANSWER_AS ("method=other,..."), for callers whose parameters are fixed.
Prints "ready" once listening. Answers by method:
  OpenDocument             -> OpenDocumentResponse true
  Merge                    -> MergeResponse writing to the path given as "saveFilePath" (sent by the call)
  MergeElsewhere           -> MergeResponse writing to a path the peer chose ("peerPath" of the call)
  GetAllDocumentText       -> the call as the peer read it (version, namespace, method, pairs), as the text
  CheckMSWordInstalled     -> isInstalled "true"
  LoadTemplateMergeFields  -> a fields list of two names
  ZqCanfieldPatient_LoadThumbnails -> a thumbnails list of two ids
  ZqCanfieldPatient_LoadThumbnail  -> a text
  CreateNewDocument        -> writes "new" to its saveFilePath, no value
  ZqCanfieldApp_GetPatient -> a patient record
  ZqCanfieldPatient_LoadPatient    -> a patient record in lines ("ID=42"), not in its XML form, so no record
  anything else            -> a SOAP fault "unknown method <name>" from the actor "channelpeer.py"
"""
import base64
import os
import re
import socket
import struct
import sys
import zlib
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"


def read_packet(conn, pending):
    while b"\n\n" not in pending:
        chunk = conn.recv(65536)
        if not chunk:
            return None, pending
        pending += chunk
    head, rest = pending.split(b"\n\n", 1)
    head = head + b"\n\n"
    headers = {}
    for line in head.decode("latin-1").split("\n")[1:]:
        if ": " in line:
            name, value = line.split(": ", 1)
            headers[name] = value
    length = int(headers["Content-Length"])
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None, pending
        rest += chunk
    return (head.decode("latin-1"), headers, rest[:length]), rest[length:]


def decode_body(body):
    raw = base64.b64decode(body)
    compressed_length, text_length = struct.unpack("<II", raw[:8])
    text = zlib.decompress(raw[8:8 + compressed_length])
    if len(text) != text_length:
        raise ValueError("payload length mismatch")
    return text.rstrip(b"\0").decode("latin-1")


def encode_body(text):
    data = text.encode("latin-1") + b"\0"
    compressed = zlib.compress(data)
    return base64.b64encode(struct.pack("<II", len(compressed), len(data)) + compressed)


def packet(packet_id, soap):
    body = encode_body(soap)
    head = ("POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: %d\n"
            "Content-Type: text/xml; charset=utf-8\nAccept-Encoding: deflate\n"
            "X-ZqPacketID: %s\nX-ZqVersion: 9.9.9.9\n\n" % (len(body), packet_id))
    return head.encode("latin-1") + body


def envelope(element, children):
    inner = "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in children)
    return ('<?xml version="1.0" encoding="utf-8"?>\r\n<soap:Envelope xmlns:soap="%s">\r\n<soap:Body>\r\n'
            '<%s xmlns="https://www.pelmora.com/peer">%s</%s>\r\n</soap:Body>\r\n</soap:Envelope>'
            % (SOAP, element, inner, element))


def fault(text):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<soap:Envelope xmlns:soap="%s">\n<soap:Body>\n'
            '<soap:Fault><faultcode>soap:Server</faultcode><faultstring>%s</faultstring>'
            '<faultactor>channelpeer.py</faultactor></soap:Fault>\n</soap:Body>\n</soap:Envelope>\n'
            % (SOAP, escape(text)))


def parse_call(soap):
    method = ET.fromstring(soap).find("{%s}Body" % SOAP)[0]
    namespace, name = method.tag[1:].split("}") if method.tag.startswith("{") else ("", method.tag)
    return namespace, name, [(child.tag.split("}")[-1], child.text or "") for child in method]


def call_problems(head, headers, soap, expected_version):
    """What differs from a call as the library writes it."""
    problems = []
    lines = head.split("\n")
    if lines[0] != "POST / HTTP/1.1":
        problems.append("first line " + lines[0])
    if headers.get("X-ZqVersion") != expected_version:
        problems.append("version " + repr(headers.get("X-ZqVersion")))
    if headers.get("Accept-Encoding") != "deflate" or headers.get("Content-Type") != "text/xml; charset=utf-8":
        problems.append("head " + repr(head))
    if not re.fullmatch(r"[0-9a-f]{32}", headers.get("X-ZqPacketID", "")):
        problems.append("packet id")
    if not soap.startswith('<?xml version="1.0" encoding="utf-8"?>\r\n<soap:Envelope '):
        problems.append("envelope start " + repr(soap[:60]))
    return problems


def answer(headers, namespace, name, pairs):
    params = dict(pairs)
    if name == "OpenDocument":
        return envelope("OpenDocumentResponse", [("openDocumentResult", "true")])
    if name in ("Merge", "MergeElsewhere"):
        target = params["saveFilePath"] if name == "Merge" else params["peerPath"]
        data = base64.b64encode(b"merged by the peer").decode()
        return envelope("MergeResponse", [("filePath", target), ("fileData", data), ("mergeResult", "true")])
    if name == "GetAllDocumentText":
        lines = ["version=" + headers.get("X-ZqVersion", ""), "namespace=" + namespace, "method=" + name]
        lines += ["%s=%s" % pair for pair in pairs]
        text = base64.b64encode("\n".join(lines).encode("latin-1")).decode()
        return envelope("GetAllDocumentTextResponse", [("documentText64", text)])
    if name == "CheckMSWordInstalled":
        return envelope("MSWordInstalledResponse", [("isInstalled", "true")])
    if name == "LoadTemplateMergeFields":
        return envelope("LoadTemplateMergeFieldsResponse",
                        [("fields", "<fields><field>City</field><field>LastName</field></fields>")])
    if name == "ZqCanfieldPatient_LoadThumbnails":
        return envelope("LoadThumbnailsResponse",
                        [("loadThumbnailsResult", "<thumbnails><thumbnail>t1</thumbnail>\n"
                                                  "<thumbnail>t&lt;2</thumbnail>\n</thumbnails>")])
    if name == "ZqCanfieldPatient_LoadThumbnail":
        return envelope("LoadThumbnailResponse", [("loadThumbnailResult", "Qk0=")])
    if name == "CreateNewDocument":
        data = base64.b64encode(b"new").decode()
        return envelope("CreateNewDocumentResponse", [("filePath", params.get("saveFilePath", "")),
                                                      ("fileData", data)])
    if name == "ZqCanfieldApp_GetPatient":
        return envelope("GetPatientResponse",
                        [("getPatientResult", "<patient>\n<ID>42</ID>\n<LastName>Doe</LastName>\n</patient>")])
    if name == "ZqCanfieldPatient_LoadPatient":
        return envelope("LoadPatientResponse", [("loadPatientResult", "ID=42\nLastName=Doe\n")])
    return fault("unknown method " + name)


def main():
    path = sys.argv[1]
    expected_version = sys.argv[2] if len(sys.argv) > 2 else None
    answer_as = dict(pair.split("=", 1) for pair in os.environ.get("ZQ_CHANNEL_PEER_ANSWER_AS", "").split(",") if pair)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        pending = b""
        while True:
            got, pending = read_packet(conn, pending)
            if got is None:
                break
            head, headers, body = got
            if "Accept-Encoding" not in headers:
                continue  # an abort: nothing to answer
            soap = decode_body(body)
            namespace, name, pairs = parse_call(soap)
            problems = call_problems(head, headers, soap, expected_version) if expected_version else []
            answered = dict(pairs).get("answerAs", answer_as.get(name, name))
            reply_soap = fault("; ".join(problems)) if problems else answer(headers, namespace, answered, pairs)
            reply = packet(headers["X-ZqPacketID"], reply_soap)
            mode = dict(pairs).get("answerMode", "whole")
            if mode == "trailing-lf":
                reply += b"\n"
            if mode == "bytes":
                for i in range(len(reply)):
                    conn.sendall(reply[i:i + 1])
            else:
                conn.sendall(reply)
        conn.close()


if __name__ == "__main__":
    main()
