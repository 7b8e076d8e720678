#!/usr/bin/env python3
"""A TCP proxy on loopback that delays what it forwards, as a slow link does.

delay_proxy.py TARGET_PORT MEAN_MS JITTER_MS: listens on a port of 127.0.0.1
that it prints on its first line, and forwards every connection to
127.0.0.1:TARGET_PORT. Each chunk read in either direction is passed on
MEAN_MS +- JITTER_MS (uniformly) after it came, never before the chunk before
it: the order of a TCP stream is kept, its timing is not.
"""
import asyncio
import random
import sys


async def pipe(reader, writer, mean, jitter):
    loop = asyncio.get_running_loop()
    due = 0.0
    queue = asyncio.Queue()

    async def deliver():
        while True:
            when, data = await queue.get()
            if data is None:
                break
            pause = when - loop.time()
            if pause > 0:
                await asyncio.sleep(pause)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            due = max(due, loop.time() + (mean + random.uniform(-jitter, jitter)) / 1000.0)
            queue.put_nowait((due, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((0.0, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def main():
    target, mean, jitter = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, mean, jitter),
                             pipe(server_reader, client_writer, mean, jitter))

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
