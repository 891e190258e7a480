#!/usr/bin/python3
"""A small HTTPS update feed for the updater's tests, on 127.0.0.1 only.

    feed_server.py certs DIR   makes a test CA (ca.pem), a server certificate it signs for
                               IP:127.0.0.1 (server.pem, server.key) and a second, unrelated CA
                               (other-ca.pem)
    feed_server.py serve DIR   serves DIR/routes.json, read again for every request:
                               {"/path": {"status": 200, "file": "name in DIR", "body": "text",
                                          "location": "address"}}
                               writes the port to DIR/port, appends each request to
                               DIR/requests.jsonl and ends by itself after 300 s.
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading


def make_certs(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quorla test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-x509", *ec, "-keyout", "other-ca.key", "-out", "other-ca.pem", "-days", "2",
        "-subj", "/CN=Unrelated CA", "-addext", "basicConstraints=critical,CA:TRUE")
    run("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")


def serve(folder):
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with lock:
                with open(os.path.join(folder, "requests.jsonl"), "a") as log:
                    log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                          "agent": self.headers.get("User-Agent")}) + "\n")
            with open(os.path.join(folder, "routes.json")) as f:
                routes = json.load(f)
            route = routes.get(self.path.split("?")[0], {"status": 404, "body": "not here"})
            status = route.get("status", 200)
            if "file" in route:
                with open(os.path.join(folder, route["file"]), "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
            self.send_response(status)
            if "location" in route:
                self.send_header("Location", route["location"])
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(300, server.shutdown).start()
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    if sys.argv[1] == "certs":
        make_certs(sys.argv[2])
    else:
        serve(sys.argv[2])
