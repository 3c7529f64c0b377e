#!/usr/bin/env python3
"""permessage-deflate between kiv's server (test/peers/peer_server.cpp) and
Python's websockets: negotiated when the server has it on, not when off;
text and binary messages round trip compressed; a small message that
inflates past the read limit is refused with 1009.

Usage: python_compression_test.py PEER_SERVER
"""

import asyncio
import signal
import subprocess
import sys
import unittest

import websockets

PEER_SERVER = None


class Server:
    def __init__(self, *args):
        self.process = subprocess.Popen([PEER_SERVER, *args], stdout=subprocess.PIPE, text=True)
        self.url = "ws://127.0.0.1:%s/" % self.process.stdout.readline().split()[-1]

    def __enter__(self):
        return self

    def __exit__(self, *rest):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


def connect(url):
    return websockets.connect(url, max_size=None, compression="deflate")


class Compression(unittest.TestCase):
    def test_negotiated_when_the_server_has_it_on_and_not_when_off(self):
        async def case(server, expected):
            async with connect(server.url) as peer:
                self.assertEqual([e.name for e in peer.extensions], expected)
                big_text = '42["echo","' + "chat " * 20000 + '"]'
                await peer.send(big_text.replace("42[", "421[", 1))
                self.assertEqual(await peer.recv(), '431["' + "chat " * 20000 + '"]')
                await peer.send('451-2["size",{"_placeholder":true,"num":0}]')
                await peer.send(bytes(300000))
                self.assertEqual(await peer.recv(), "432[300000]")

        with Server("--compression") as on:
            asyncio.run(case(on, ["permessage-deflate"]))
        with Server() as off:
            asyncio.run(case(off, []))

    def test_a_message_that_inflates_past_the_read_limit_is_refused(self):
        async def case(server):
            async with connect(server.url) as peer:
                await peer.send(bytes((1 << 20) + 1))  # about 1 KiB on the wire
                with self.assertRaises(websockets.ConnectionClosed) as closed:
                    await peer.recv()
                self.assertEqual(closed.exception.rcvd.code, 1009)

        with Server("--compression", "--max-pending", str(1 << 20)) as server:
            asyncio.run(case(server))


if __name__ == "__main__":
    PEER_SERVER = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
