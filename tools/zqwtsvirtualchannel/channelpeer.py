# A channel peer for the library's socket tests, written with Python's standard library alone.
"""Listens on the channel socket, reads each call packet and answers it.

Usage: channelpeer.py <socket path> <expected X-ZqVersion>
A call's "answerMode" parameter says how its answer is written: whole (the
default), bytes (one byte per write) or trailing-lf (whole, then a line feed).
Prints "ready" once listening. Answers:
  OpenDocument  -> OpenDocumentResponse true, or a SOAP fault naming what it found wrong in the call
  Merge         -> MergeResponse writing to the path given as "saveFilePath" (sent by the call)
  MergeElsewhere-> MergeResponse writing to a path the peer chose ("peerPath" of the call)
"""
import base64
import re
import socket
import struct
import sys
import zlib
import xml.etree.ElementTree as ET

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
    inner = "".join("<%s>%s</%s>" % (k, v, k) for k, v in children)
    return ('<?xml version="1.0" encoding="utf-8"?>\r\n<soap:Envelope xmlns:soap="%s">\r\n<soap:Body>\r\n'
            '<%s xmlns="https://www.pelmora.com/peer">%s</%s>\r\n</soap:Body>\r\n</soap:Envelope>'
            % (SOAP, element, inner, element))


def fault(text):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<soap:Envelope xmlns:soap="%s">\n<soap:Body>\n'
            '<soap:Fault><faultcode>soap:Server</faultcode><faultstring>%s</faultstring>'
            '<faultactor>channelpeer.py</faultactor></soap:Fault>\n</soap:Body>\n</soap:Envelope>\n'
            % (SOAP, text))


def parse_call(soap):
    root = ET.fromstring(soap)
    method = root.find("{%s}Body" % SOAP)[0]
    return method.tag.split("}")[-1], {child.tag.split("}")[-1]: (child.text or "") for child in method}


def answer(head, headers, name, params, expected_version):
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
    if problems:
        return fault("; ".join(problems))
    if name == "OpenDocument":
        return envelope("OpenDocumentResponse", [("openDocumentResult", "true")])
    if name in ("Merge", "MergeElsewhere"):
        target = params["saveFilePath"] if name == "Merge" else params["peerPath"]
        data = base64.b64encode(b"merged by the peer").decode()
        return envelope("MergeResponse", [("filePath", target), ("fileData", data), ("mergeResult", "true")])
    return fault("unknown method " + name)


def main():
    path, expected_version = sys.argv[1:3]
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
            name, params = parse_call(soap)
            if not soap.startswith('<?xml version="1.0" encoding="utf-8"?>\r\n<soap:Envelope '):
                name = "envelope start " + repr(soap[:60])
            mode = params.get("answerMode", "whole")
            reply = packet(headers["X-ZqPacketID"], answer(head, headers, name, params, expected_version))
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
