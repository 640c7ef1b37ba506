# A WebSocket relay to a VNC server that passes the bytes unchanged and offers the subprotocol
# "binary", as the daemon's screen relay does. Prints the port it listens on.
import asyncio
import sys

import websockets


async def relay(websocket, path=None):
    reader, writer = await asyncio.open_connection("127.0.0.1", int(sys.argv[1]))

    async def to_socket():
        async for message in websocket:
            writer.write(message if isinstance(message, bytes) else message.encode())
            await writer.drain()

    async def to_websocket():
        while data := await reader.read(65536):
            await websocket.send(data)

    tasks = [asyncio.ensure_future(to_socket()), asyncio.ensure_future(to_websocket())]
    if (path or getattr(websocket, "path", "")) == "/closing":
        tasks.append(asyncio.ensure_future(asyncio.sleep(3)))
    await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    for task in tasks:
        task.cancel()
    writer.close()
    await websocket.close()


async def main():
    async with websockets.serve(relay, "127.0.0.1", 0, subprotocols=["binary"]) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
