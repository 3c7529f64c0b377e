#!/usr/bin/env python3
"""The chat server (examples/chat_server.cpp) against Python's websockets, a
WebSocket peer that kiv did not write, driving frames written by hand as the
README gives them: a namespace connect in both forms, an event with an ack,
a ping, a message over the read limit, a close, and the server's shutdown.

Usage: python_peer_test.py CHAT_SERVER
"""

import asyncio
import json
import signal
import subprocess
import sys
import unittest

import websockets

SERVER = None
URL = None


def connected():
    return websockets.connect(URL, max_size=None, compression=None)


class ChatServer(unittest.TestCase):
    def run_async(self, coroutine):
        return asyncio.run(coroutine)

    def test_connect_in_both_forms_is_answered_with_the_session_id(self):
        async def case():
            for connect in ("40/chat", "40/chat,"):
                async with connected() as peer:
                    await peer.send(connect)
                    answer = await peer.recv()
                    self.assertTrue(answer.startswith("40/chat,"), answer)
                    self.assertIn("sid", json.loads(answer[len("40/chat,"):]))

        self.run_async(case())

    def test_an_event_is_acked_and_a_ping_answered(self):
        async def case():
            async with connected() as peer:
                await peer.send("40/chat,")
                await peer.recv()
                await peer.send('42/chat,7["join",{"name":"py","room":"snakes"}]')
                self.assertEqual(await peer.recv(), "43/chat,7[1]")
                await peer.send("2")
                self.assertEqual(await peer.recv(), "3")
                # An attachment announced, then sent: acked with its size.
                await peer.send('451-/chat,8["upload",{"_placeholder":true,"num":0}]')
                await peer.send(b"\x00\x01\x02")
                self.assertEqual(await peer.recv(), "43/chat,8[3]")

        self.run_async(case())

    def test_an_event_outside_a_connected_namespace_gets_an_error_packet(self):
        async def case():
            async with connected() as peer:
                await peer.send('42/chat,["message","hi"]')
                answer = await peer.recv()
                self.assertTrue(answer.startswith("44/chat,"), answer)

        self.run_async(case())

    def test_a_message_over_the_read_limit_is_closed_with_1009_and_a_reason(self):
        async def case():
            async with connected() as peer:
                await peer.send(b"x" * ((16 << 20) + 1))
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await peer.recv()
                self.assertEqual(closed.exception.rcvd.code, 1009)
                self.assertIn("read limit", closed.exception.rcvd.reason)

        self.run_async(case())

    def test_a_close_is_answered_with_its_code(self):
        async def case():
            peer = await connected()
            await peer.close(1000, "done")
            await peer.wait_closed()
            self.assertEqual(peer.close_code, 1000)

        self.run_async(case())


def shutdown_closes_with_1001():
    """SIGTERM: a connected peer is closed with 1001 and the server exits 0."""

    async def case():
        async with connected() as peer:
            await peer.send("2")
            await peer.recv()
            SERVER.send_signal(signal.SIGTERM)
            try:
                await peer.recv()
            except websockets.ConnectionClosed as closed:
                return closed.rcvd.code if closed.rcvd else None

    code = asyncio.run(case())
    status = SERVER.wait(timeout=10)
    return code == 1001 and status == 0, f"close code {code}, exit status {status}"


if __name__ == "__main__":
    SERVER = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, text=True)
    URL = "ws://127.0.0.1:%s/" % SERVER.stdout.readline().split()[-1]
    try:
        result = unittest.main(argv=sys.argv[:1], exit=False).result
        ok, said = shutdown_closes_with_1001()
        print("shutdown:", said)
        sys.exit(0 if result.wasSuccessful() and ok else 1)
    finally:
        if SERVER.poll() is None:
            SERVER.kill()
