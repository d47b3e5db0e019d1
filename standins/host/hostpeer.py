# A channel peer for the host stand-in's tests, written with Python's standard library alone.
"""Listens on the channel socket and answers each call with one answer element per kind of value.

Usage: hostpeer.py <socket path>
Prints "ready" once listening. Answers by method:
  GetAllDocumentText       -> the call as the peer read it (version, namespace, method, pairs), as the text
  CheckMSWordInstalled     -> isInstalled "true"
  LoadTemplateMergeFields  -> a fields list of two names
  ZqCanfieldPatient_LoadThumbnails -> a thumbnails list of two ids
  ZqCanfieldPatient_LoadThumbnail  -> a text
  CreateNewDocument        -> writes "new" to its saveFilePath, no value
  ZqCanfieldApp_GetPatient -> a patient record
  anything else            -> a SOAP fault "unknown method <name>" from the actor "hostpeer.py"
"""
import base64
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
    return (headers, rest[:length]), rest[length:]


def decode_body(body):
    raw = base64.b64decode(body)
    compressed_length, text_length = struct.unpack("<II", raw[:8])
    text = zlib.decompress(raw[8:8 + compressed_length])
    if len(text) != text_length:
        raise ValueError("payload length mismatch")
    return text.rstrip(b"\0").decode("latin-1")


def packet(packet_id, soap):
    data = soap.encode("latin-1") + b"\0"
    compressed = zlib.compress(data)
    body = base64.b64encode(struct.pack("<II", len(compressed), len(data)) + compressed)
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
            '<faultactor>hostpeer.py</faultactor></soap:Fault>\n</soap:Body>\n</soap:Envelope>\n'
            % (SOAP, escape(text)))


def answer(headers, soap):
    method = ET.fromstring(soap).find("{%s}Body" % SOAP)[0]
    namespace, name = method.tag[1:].split("}")
    pairs = [(child.tag.split("}")[-1], child.text or "") for child in method]
    params = dict(pairs)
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
    return fault("unknown method " + name)


def main():
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(sys.argv[1])
    server.listen(4)
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        pending = b""
        while True:
            got, pending = read_packet(conn, pending)
            if got is None:
                break
            headers, body = got
            if "Accept-Encoding" not in headers:
                continue  # an abort: nothing to answer
            conn.sendall(packet(headers["X-ZqPacketID"], answer(headers, decode_body(body))))
        conn.close()


if __name__ == "__main__":
    main()
