"""A remote-image host on 127.0.0.1 that writes the path of every request it answers to a file.

    image_server.py <port, 0 for any free one> <file that records each request's path>
Prints "port <number>", then "ready" once it accepts connections. Every path is answered with a 1x1 GIF.
"""
import base64
import http.server
import sys

port, record = int(sys.argv[1]), sys.argv[2]
PIXEL = base64.b64decode('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7')


class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(record, 'a') as out:
            out.write(self.path + '\n')
        self.send_response(200)
        self.send_header('Content-Type', 'image/gif')
        self.send_header('Content-Length', str(len(PIXEL)))
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(PIXEL)

    def log_message(self, *args):
        pass


with http.server.ThreadingHTTPServer(('127.0.0.1', port), Answer) as server:
    print('port', server.server_address[1], flush=True)
    print('ready', flush=True)
    server.serve_forever()
