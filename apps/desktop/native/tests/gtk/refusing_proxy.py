"""A stand-in web proxy on 127.0.0.1 that notes the target of every request and refuses it.

The desktop program's page asks the web for sender icons; pointed here through http_proxy and https_proxy,
those requests never leave the machine and fail at once, as on a machine without a network.
    refusing_proxy.py <port, 0 for any free one> <file that records each request's target>
Prints "port <number>", then "ready" once it accepts connections.
"""
import socketserver
import sys

port, record = int(sys.argv[1]), sys.argv[2]


class Refuse(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(4096).decode('latin1').split()
        if len(line) >= 2:
            with open(record, 'a') as out:
                out.write(line[1] + '\n')
        self.wfile.write(b'HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


with Server(('127.0.0.1', port), Refuse) as server:
    print('port', server.server_address[1], flush=True)
    print('ready', flush=True)
    server.serve_forever()
