"""Mends a race of bleak 0.20's BlueZ backend for the test clients; imported for its effect.

bluetoothd may answer Device1.Connect before its PropertiesChanged(Connected=True) has reached
bleak's manager, which listens on another bus connection. bleak then waits for the services with
"Connected" still False in its cache, takes the link for lost at once ("failed to discover
services, device disconnected") and sends a Disconnect of its own. Here the wait for the
services first gives the cache a few seconds to hear of the connection; a link really lost in
that time still fails as before.
"""
import asyncio

from bleak.backends.bluezdbus.manager import BlueZManager

_wait_for_services = BlueZManager._wait_for_services_discovery


async def _after_connected(self, device_path):
    try:
        await asyncio.wait_for(self._wait_condition(device_path, 'Connected', True), 5)
    except asyncio.TimeoutError:
        pass
    return await _wait_for_services(self, device_path)


BlueZManager._wait_for_services_discovery = _after_connected
