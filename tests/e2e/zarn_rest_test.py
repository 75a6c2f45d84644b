"""zarn rest: what it sends, what it makes of the answers of decent servers, and its usage."""

import contextlib
import errno
import gzip
import os
import pty
import signal
import subprocess
import termios
import time
import unittest

from http_servers import answer, send
from rest_tool import RestTest
from zarn_tool import PATIENCE, TOOL


class Requests(RestTest):
    def test_posts_json_and_prints_status_and_body(self):
        server = self.serve(send(answer(b"done\n")))
        result = self.rest(server.url("/orders?a=b"), data='{"id": 7}')
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "status 200\ndone\n", ""))
        request = server.requests[0]
        self.assertEqual((request.method, request.target, request.version, request.body),
                         ("POST", "/zarn/tcpchannel/orders?a=b", "HTTP/1.1", b'{"id": 7}'))
        self.assertEqual(request.fields, {
            "host": f"127.0.0.1:{server.port}", "user-agent": "zarnutils/1.0.0",
            "accept-encoding": "gzip", "content-type": "application/json", "content-length": "9",
            "connection": "close"})

    def test_setting_names_method_and_fields(self):
        server = self.serve(send(answer(b"")))
        setting = self.write("setting", "PATCH\nContent-Type: text/plain\nX-One: 1\nX-Two: a: b\n")
        result = self.rest(server.url(), "--setting", setting, data="text")
        self.assertEqual((result.returncode, result.stdout), (0, "status 200\n"))
        request = server.requests[0]
        self.assertEqual(request.method, "PATCH")
        for name, value in (("content-type", "text/plain"), ("x-one", "1"), ("x-two", "a: b")):
            self.assertEqual(request.fields[name], value)

    def test_bodies_come_from_files_and_standard_input(self):
        server = self.serve(send(answer(b"")))
        body = bytes(range(256)) * 4096
        self.run_tool("rest", server.url(), "--file", self.write("body", body))
        with open(self.write("again", body), "rb") as file:
            self.run_tool("rest", server.url(), "--file", "-", stdin=file)
        self.assertEqual([request.body for request in server.requests], [body, body])

    def test_large_body_to_a_slow_reader_arrives(self):
        body = os.urandom(1 << 20) * 8

        def handle(connection, request):
            connection.sendall(answer(str(request.body == body).encode()))

        server = self.serve(handle)
        result = self.run_tool("rest", server.url(), "--file", self.write("body", body))
        self.assertEqual(result.stdout, "status 200\nTrue\n")

    def test_no_timeout_waits_for_ever(self):
        server = self.serve(send(answer(b"hi")))
        self.assertEqual(self.ask(server.url(), "--timeout", "0")["body"], "hi")

    def test_names_are_looked_up(self):
        server = self.serve(send(answer(b"hi")))
        self.assertEqual(self.ask(server.url(host="localhost"))["body"], "hi")
        self.assertEqual(server.requests[0].fields["host"], f"localhost:{server.port}")

    def test_bytes_that_are_no_text(self):
        server = self.serve(send(answer(b"\xff\x00")))
        self.assertEqual(self.ask(server.url()),
                         {"event": "answer", "status": 200, "size": 2, "body_hex": "ff00"})


class Passwords(RestTest):
    def setUp(self):
        super().setUp()
        self.server = self.serve(send(answer(b"")))

    def authorization(self):
        return self.server.requests[-1].fields.get("authorization")

    def test_stand_in_the_environment_or_in_a_file(self):
        self.env["ZARN_REST_PASSWORD"] = "open sesame"
        self.ask(self.server.url(), "--user", "Aladdin")
        self.assertEqual(self.authorization(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==")
        file = self.write("password", "b\nsecond line\n")
        self.ask(self.server.url(), "--user", "a", "--password-file", file)
        self.assertEqual(self.authorization(), "Basic YTpi")
        self.ask(self.server.url())
        self.assertIsNone(self.authorization())

    def test_is_asked_for_on_a_terminal_and_not_shown(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        running = self.start("rest", self.server.url(), "--data", "{}", "--user", "Aladdin", stdin=follower,
                             start_new_session=True)
        end = time.monotonic() + PATIENCE
        while termios.tcgetattr(follower)[3] & termios.ECHO:
            self.assertLess(time.monotonic(), end)
        os.write(leader, b"open sesame\n")
        self.assertEqual(running.process.wait(PATIENCE), 0)
        self.assertEqual(self.authorization(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==")
        self.assertRegex(running.errors(), "^password: ")
        self.assertTrue(termios.tcgetattr(follower)[3] & termios.ECHO, "as it was")
        os.close(follower)
        shown = b""
        with contextlib.suppress(OSError):  # its end
            while part := os.read(leader, 100):
                shown += part
        self.assertNotIn(b"sesame", shown)

    def test_missing_and_empty_ones_are_failures(self):
        result = self.rest(self.server.url(), "--user", "a")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no password: set ZARN_REST_PASSWORD", result.stderr)
        self.env["ZARN_REST_PASSWORD"] = ""
        result = self.rest(self.server.url(), "--user", "a")
        self.assertEqual((result.returncode, result.stderr), (1, "zarn: the password is empty\n"))
        result = self.rest(self.server.url(), "--user", "a", "--password-file", "/nowhere")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.server.requests, [])

    def test_injection_through_them_is_refused(self):
        for user, password in (("a", "b\r\nX: y"), ("a\nX: y", "b"), ("a:b", "c")):
            self.env["ZARN_REST_PASSWORD"] = password
            self.assert_refused(self.server.url(), "HTTP: the user name or the password is not good",
                                "--user", user)
        self.assertEqual(self.server.requests, [])


class Usage(RestTest):
    def test_url_without_the_mark_is_refused_with_a_word_why(self):
        result = self.rest("http://127.0.0.1:1/orders")
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("'http://127.0.0.1:1/orders' has no '/zarn/tcpchannel' in it", result.stderr)

    def test_wrong_usage(self):
        url = "http://127.0.0.1:1/zarn/tcpchannel"
        for arguments in ((), (url,), (url, "--data", "a", "--file", "b"),
                          (url, "--data", "a", "--timeout", "-1"), (url, "--lines", "x")):
            self.assertEqual(self.run_tool("rest", *arguments).returncode, 2, arguments)

    def test_bad_urls_and_settings_are_wrong_usage_and_send_nothing(self):
        server = self.serve(send(answer(b"")))
        for url in ("http://a b/zarn/tcpchannel", "http://user:word@a/zarn/tcpchannel",
                    "http://127.0.0.1:0/zarn/tcpchannel", "/zarn/tcpchannel"):
            self.assert_refused(url, "an HTTP request is not sent: its url is not good")
        self.assert_fails("ftp://a/zarn/tcpchannel", ".*neither http nor https", code=2)
        self.assert_fails("http://[::1]/zarn/tcpchannel", "IPv6.*", code=2)
        for setting in ("Host: evil", "content-length: 5", "Transfer-Encoding: chunked",
                        "Connection: keep-alive", "Upgrade: h2c", "X: a\r\nY: b", "X: a\tb",
                        "POST /other HTTP/1.1", "get", "CONNECT", "no colon", "X: \x7f"):
            self.assert_refused(server.url(), "an HTTP request is not sent: line 1 of its setting is not good",
                                "--setting", self.write("setting", setting))
        self.assertEqual(self.rest(server.url(), "--setting", "/nowhere").returncode, 1)
        result = self.run_tool("rest", server.url(), "--file", "/nowhere")
        self.assertEqual((result.returncode, result.stderr),
                         (1, "zarn: '/nowhere': No such file or directory\n"))
        self.assertEqual(server.requests, [])

    def test_without_one_of_its_threads_it_ends_with_a_line(self):
        url = self.serve(send(answer(b"hi"))).url(host="localhost")
        told = []
        for number in (1, 2, 3):  # for signals, the network, and the lookup of the name
            self.env = self.failing("pthread_create", number, errno.EAGAIN, "ever")
            result = self.rest(url)
            self.assertEqual((result.returncode, result.stdout), (1, ""))
            told.append(result.stderr)
        self.assertTrue(all(text.startswith("zarn: ") and text.count("\n") == 1 for text in told), told)
        self.assertIn("zarn: no network thread: out of threads, memory or descriptors\n", told)

    def test_interrupt_ends_it(self):
        server = self.serve(lambda connection, request: server.wait_stopped(60))
        running = self.start("rest", server.url(), "--data", "{}")
        while not server.requests:
            time.sleep(0.01)
        self.assertEqual(running.end(signal.SIGINT), 1)
        self.assertIn("interrupted", running.errors())


class Answers(RestTest):
    """What servers may do."""

    def test_control_bytes_do_not_reach_a_terminal(self):
        server = self.serve(send(answer(b"one\x1b[2J\n\ntwo\xff\n")))
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        with subprocess.Popen([TOOL, "rest", server.url(), "--data", "{}"], env=self.env,
                              stdout=follower) as process:
            os.close(follower)
            shown = b""
            with contextlib.suppress(OSError):  # its end
                while part := os.read(leader, 65536):
                    shown += part
            self.assertEqual(process.wait(PATIENCE), 0)
        self.assertEqual(shown, b"status 200\r\none\\x1b[2J\r\n\r\ntwo\\xff\r\n")

    def test_statuses(self):
        for status, code in ((200, 0), (201, 0), (301, 0), (399, 0), (400, 1), (404, 1), (500, 1),
                             (999, 1)):
            server = self.serve(send(answer(b"text", f"{status} Word", "Location: /elsewhere")))
            self.assertEqual(self.ask(server.url(), code=code),
                             {"event": "answer", "status": status, "size": 4, "body": "text"})
            self.assertEqual(len(server.requests), 1)  # nothing is followed

    def test_no_body(self):
        for wire in (b"HTTP/1.1 204 No Content\r\n\r\n", b"HTTP/1.1 304 Not Modified\r\n\r\n",
                     answer(b"")):
            server = self.serve(send(wire))
            self.assertEqual(self.ask(server.url())["size"], 0)

    def test_head(self):
        server = self.serve(send(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"))
        head = self.write("head", "HEAD")
        self.assertEqual(self.ask(server.url(), "--setting", head, data="")["size"], 0)

    def test_chunked_in_pieces_with_trailers(self):
        def handle(connection, _):
            for byte in (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"5;x=y\r\nhello\r\n7\r\n, world\r\n0\r\nT: u\r\n\r\n"):
                connection.sendall(bytes([byte]))
        self.assertEqual(self.ask(self.serve(handle).url())["body"], "hello, world")

    def test_gzip(self):
        text = "hello, world " * 100000
        packed = gzip.compress(text.encode())
        server = self.serve(send(answer(packed, "200 OK", "Content-Encoding: gzip")))
        self.assertEqual(self.ask(server.url())["body"], text)
        head = b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
        server = self.serve(send(head + b"%x\r\n" % len(packed) + packed + b"\r\n0\r\n\r\n"))
        self.assertEqual(self.ask(server.url())["body"], text)

    def test_end_of_the_connection_ends_an_answer_without_length(self):
        server = self.serve(send(b"HTTP/1.0 200 OK\r\n\r\n" + b"x" * 100000))
        self.assertEqual(self.ask(server.url())["size"], 100000)

    def test_connection_that_stays_open_after_the_answer(self):
        def handle(connection, _):
            connection.sendall(answer(b"hi", "200 OK", "Connection: keep-alive"))
            self.assertEqual(connection.recv(1), b"")  # it is the client that ends it
            ended.append(True)
        ended = []
        server = self.serve(handle)
        self.assertEqual(self.ask(server.url())["body"], "hi")
        server.stop = lambda stop=server.stop: ended or stop()
        end = time.monotonic() + 20
        while not ended and time.monotonic() < end:
            time.sleep(0.01)
        self.assertEqual(ended, [True])

    def test_interim_answers_before_the_answer(self):
        server = self.serve(send(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
                                 b"Link: </a>\r\n\r\n" + answer(b"hi")))
        self.assertEqual(self.ask(server.url())["body"], "hi")

    def test_expect(self):
        expect = self.write("expect", "Expect: 100-continue")
        server = self.serve(send(b"HTTP/1.1 100 Continue\r\n\r\n" + answer(b"hi")))
        self.assertEqual(self.ask(server.url(), "--setting", expect)["body"], "hi")
        self.assertEqual(server.requests[0].body, b"{}")
        server = self.serve(send(answer(b"no", "417 Expectation Failed")))
        self.assertEqual(self.ask(server.url(), "--setting", expect, code=1)["status"], 417)

    def test_answer_before_the_request_is_read(self):
        def handle(connection, _):
            connection.sendall(answer(b"", "413 Too Large"))
            while connection.recv(65536):
                pass
        server = self.serve(handle, early=True)
        body = self.write("body", b"x" * (32 << 20))
        result = self.run_tool("rest", server.url(), "--file", body)
        self.assertEqual((result.returncode, result.stdout), (1, "status 413\n"))


if __name__ == "__main__":
    unittest.main()
