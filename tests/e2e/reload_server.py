#!/usr/bin/env python3
"""A host's stand-in reload endpoint for the test cluster.

Listens on localhost, records every request as one JSON line (method, path,
Content-Type, body and, over https, the client certificate's common name) in
STATE/reload.log, and answers with the status code in STATE/reload_status
(200 when the file is absent). With --tls DIR it serves https with DIR's
server certificate and demands a client certificate signed by DIR's CA.
Writes its pid to STATE/reload.ready once it is listening.
"""
import argparse
import http.server
import json
import os
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, default=5888)
    parser.add_argument("--tls")
    args = parser.parse_args()
    state = args.state

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def record(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            entry = {
                "method": self.command,
                "path": self.path,
                "content_type": self.headers.get("Content-Type"),
                "body": body,
            }
            peer = self.connection.getpeercert() if args.tls else None
            if peer:
                entry["client_cn"] = dict(x[0] for x in peer["subject"]).get("commonName")
            with open(os.path.join(state, "reload.log"), "a", encoding="utf-8") as log:
                log.write(json.dumps(entry, sort_keys=True) + "\n")
            try:
                with open(os.path.join(state, "reload_status"), encoding="utf-8") as f:
                    code = int(f.read().strip())
            except FileNotFoundError:
                code = 200
            reply = ('{"result":"reloaded"}' if code < 400 else '{"error":"reload refused"}').encode()
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_POST = do_GET = do_PUT = do_DELETE = do_PATCH = record

        def log_message(self, fmt, *a):
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % a))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(args.tls, "server.crt"), os.path.join(args.tls, "server.key"))
        ctx.load_verify_locations(os.path.join(args.tls, "ca.crt"))
        ctx.verify_mode = ssl.CERT_REQUIRED
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    with open(os.path.join(state, "reload.ready.tmp"), "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(os.path.join(state, "reload.ready.tmp"), os.path.join(state, "reload.ready"))
    sys.stderr.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
