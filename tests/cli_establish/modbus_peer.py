#!/usr/bin/python3
"""An independent Modbus meter for the end-to-end test: the Modbus library of
Debian's python3-pymodbus answers on one end of a socat pseudo-terminal pair,
with the registers a meter has (76 line settings, 95 address, 101 type,
102 revision).

    modbus_peer.py --port DEVICE --framer rtu|ascii [--address N] [--type N]
                   [--revision N] [--reg76 N]
"""
import argparse
import asyncio
import logging

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", required=True)
    p.add_argument("--framer", choices=["rtu", "ascii"], default="rtu")
    p.add_argument("--address", type=int, default=1)
    p.add_argument("--type", type=int, default=1)
    p.add_argument("--revision", type=int, default=68)
    p.add_argument("--reg76", type=int, default=0)
    a = p.parse_args()
    logging.basicConfig(level=logging.ERROR)

    values = [0] * 110
    values[76] = a.reg76
    values[95] = a.address
    values[101] = a.type
    values[102] = a.revision
    # zero_mode: register n is at address n.
    ctx = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    # The meter answers its own address and the wildcard 0xFF; the broadcast
    # (unit 0) is acted on without a reply.
    context = ModbusServerContext(slaves={a.address: ctx, 0xFF: ctx}, single=False)
    framer = ModbusRtuFramer if a.framer == "rtu" else ModbusAsciiFramer
    asyncio.run(serve(context, framer, a))


async def serve(context, framer, a):
    server = await StartAsyncSerialServer(
        context=context, framer=framer, port=a.port, baudrate=9600,
        # 8 data bits whatever the framer: a pseudo-terminal refuses 7 once
        # open, and the Modbus ASCII characters fit in 7 bits anyway.
        bytesize=8, parity="N", stopbits=1,
        broadcast_enable=True, timeout=0.05, defer_start=True)
    await server.start()
    if server.transport is None:
        raise SystemExit(f"cannot open {a.port}")
    # The port is open: the test may start the program now.
    print("ready", flush=True)
    await server.serve_forever()

if __name__ == "__main__":
    main()
