#!/usr/bin/python3
"""smtp-peer.py DIR STARTTLS_PORT TLS_PORT PLAIN_PORT LOGIN_PORT CERT KEY [TLS_AUTH_PORT SIZE_PORT]: a private
SMTP server for the submission tests.

Listens on 127.0.0.1 only:
  STARTTLS_PORT  STARTTLS required before anything else, AUTH only after TLS;
  TLS_PORT       implicit TLS;
  PLAIN_PORT     no TLS at all;
  LOGIN_PORT     no TLS, and AUTH LOGIN offered without PLAIN;
  TLS_AUTH_PORT  (when given) STARTTLS offered but not required, AUTH offered only after it, as a
                 submission port that takes logins on encrypted connections only;
  SIZE_PORT      (when given) no TLS, and messages of at most SIZE_LIMIT bytes (advertised as SIZE).
Every other port advertises the server's default SIZE of 33554432 bytes.
Every port refuses a recipient whose address starts with "refused@" (550).
AUTH PLAIN and LOGIN (alice@example.test / alice-pw) through an authenticator, and XOAUTH2
(alice@example.test with bearer token tok-alice). Each accepted message is written to DIR/out/NNNN.eml
(the bytes received) and DIR/out/NNNN.json (mail_from, mail_options, rcpt_tos, auth_login,
auth_mechanism, tls).
Prints "ready" once every port accepts. Stops on SIGTERM or SIGINT, and within about a second after the
process named by QUENRIFT_PEER_OWNER_PID (when set) has ended.
"""
import base64
import itertools
import json
import logging
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

USERS = {b'alice@example.test': b'alice-pw'}
SIZE_LIMIT = 10240
TOKENS = {'tok-alice': 'alice@example.test'}


def main():
    out_dir, starttls_port, tls_port, plain_port, login_port, cert, key = sys.argv[1:8]
    tls_auth_port, size_port = (sys.argv[8:10] + [None, None])[:2]
    out_dir = os.path.join(out_dir, 'out')
    os.makedirs(out_dir, exist_ok=True)
    counter = itertools.count(1)
    lock = threading.Lock()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and USERS.get(auth_data.login) == auth_data.password
        if ok:
            session.quenrift_mechanism = mechanism
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower().startswith('refused@'):
                return '550 5.1.1 <%s>: Recipient address rejected: User unknown' % address
            envelope.rcpt_tos.append(address)
            envelope.rcpt_options.extend(rcpt_options)
            return '250 OK'

        async def handle_DATA(self, server, session, envelope):
            with lock:
                n = next(counter)
            stem = os.path.join(out_dir, '%04d' % n)
            with open(stem + '.eml', 'wb') as f:
                f.write(envelope.original_content or envelope.content)
            record = {
                'mail_from': envelope.mail_from,
                'mail_options': envelope.mail_options,
                'rcpt_tos': envelope.rcpt_tos,
                'auth_login': session.auth_data.login.decode() if session.auth_data else None,
                'auth_mechanism': getattr(session, 'quenrift_mechanism', None),
                'tls': bool(session.ssl) or server.transport.get_extra_info('ssl_object') is not None,
            }
            # Written last and renamed into place, so a reader never sees half a record.
            with open(stem + '.json.tmp', 'w') as f:
                json.dump(record, f)
            os.rename(stem + '.json.tmp', stem + '.json')
            return '250 2.0.0 OK queued as %04d' % n

        async def auth_XOAUTH2(self, server, args):
            if len(args) == 2:
                try:
                    raw = base64.b64decode(args[1], validate=True)
                except Exception:
                    return AuthResult(success=False, handled=False, message='501 5.5.2 Cannot decode base64')
            else:
                raw = await server.challenge_auth('', encode_to_b64=False)
                if not isinstance(raw, bytes):
                    return AuthResult(success=False, handled=True)
            try:
                parts = dict(p.split('=', 1) for p in raw.decode().split('\x01') if '=' in p)
            except Exception:
                return AuthResult(success=False, handled=False, message='501 5.5.2 Cannot parse XOAUTH2')
            if TOKENS.get(parts.get('auth', '').removeprefix('Bearer ')) == parts.get('user'):
                server.session.quenrift_mechanism = 'XOAUTH2'
                return AuthResult(success=True, auth_data=LoginPassword(parts['user'].encode(), b''))
            await server.challenge_auth(json.dumps({'status': '401', 'schemes': 'bearer', 'scope': 'mail'}))
            return AuthResult(success=False, handled=False, message='535 5.7.8 Username and Password not accepted')

    logging.basicConfig(level=logging.CRITICAL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    common = dict(authenticator=authenticator, hostname='127.0.0.1', server_hostname='smtp.test')
    controllers = [
        Controller(Handler(), port=int(starttls_port), tls_context=context, require_starttls=True,
                   auth_require_tls=True, **common),
        # Implicit TLS does not count as TLS for auth_require_tls in this server version.
        Controller(Handler(), port=int(tls_port), ssl_context=context, auth_require_tls=False, **common),
        Controller(Handler(), port=int(plain_port), auth_require_tls=False, **common),
        Controller(Handler(), port=int(login_port), auth_require_tls=False, auth_exclude_mechanism=['PLAIN'],
                   **common),
    ]
    if tls_auth_port:
        controllers.append(Controller(Handler(), port=int(tls_auth_port), tls_context=context, require_starttls=False,
                                      auth_require_tls=True, **common))
    if size_port:
        controllers.append(Controller(Handler(), port=int(size_port), auth_require_tls=False,
                                      data_size_limit=SIZE_LIMIT, **common))
    started = []
    try:
        for controller in controllers:
            controller.start()
            started.append(controller)
        print('ready', flush=True)

        stop = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
        signal.signal(signal.SIGINT, lambda *_: stop.set())
        owner = int(os.environ.get('QUENRIFT_PEER_OWNER_PID', '0'))
        while not stop.wait(1.0):
            if owner:
                try:
                    os.kill(owner, 0)
                except ProcessLookupError:
                    break
    finally:
        for controller in started:
            controller.stop()


if __name__ == '__main__':
    main()
