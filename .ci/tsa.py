# CI's RFC 3161 timestamp server, on the loopback: openssl ts answers each request that is posted.
#     python3 .ci/tsa.py FOLDER PORTFILE
# FOLDER holds tsa.cnf, tsa.key, tsa.pem and ca.pem; the port, chosen by the kernel, is written to
# PORTFILE once the server listens.
import http.server
import os
import subprocess
import sys

folder, portfile = sys.argv[1:]


class Timestamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        answer = subprocess.run(
            ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "/dev/stdin",
             "-inkey", "tsa.key", "-signer", "tsa.pem", "-chain", "ca.pem"],
            input=query, capture_output=True, cwd=folder, check=False)
        if answer.returncode != 0:
            self.send_error(500, answer.stderr.decode(errors="replace"))
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)

    def log_message(self, format, *args):
        sys.stderr.write("tsa: " + format % args + "\n")


server = http.server.HTTPServer(("127.0.0.1", 0), Timestamps)
with open(portfile + ".new", "w", encoding="ascii") as port:
    port.write(f"{server.server_port}\n")
os.rename(portfile + ".new", portfile)
server.serve_forever()
