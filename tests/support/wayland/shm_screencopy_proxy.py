#!/usr/bin/python3
"""A Wayland socket in front of the compositor's for the wlroots desktop portal of a compositor that
draws without a GPU. Such a compositor offers its screen copies in shared memory only, and the
portal (0.7) starts no screen cast unless a copy also names a DMA-BUF format, although it falls
back to shared memory when it has no GPU of its own. So each screen copy's description gets a
DMA-BUF line of the shared-memory format added; everything else passes unchanged, file
descriptors included.

usage: shm_screencopy_proxy.py LISTEN_PATH COMPOSITOR_PATH
"""
import array
import os
import socket
import struct
import sys
import threading

MANAGER = b"zwlr_screencopy_manager_v1"
MAX_FDS = 28
# wl_shm formats and the DRM formats of the same pixels: ARGB8888 and XRGB8888 are 0 and 1 in
# wl_shm; every other wl_shm format is its DRM code.
DRM_OF_SHM = {0: 0x34325241, 1: 0x34325258}


def string_at(message, at):
    length = struct.unpack_from("<I", message, at)[0]
    return message[at + 4 : at + 4 + max(length - 1, 0)], at + 4 + ((length + 3) & ~3)


def receive(sock):
    fds = array.array("i")
    data, ancillary, _flags, _addr = sock.recvmsg(65536, socket.CMSG_SPACE(MAX_FDS * fds.itemsize))
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds.frombytes(payload[: len(payload) - (len(payload) % fds.itemsize)])
    return data, list(fds)


def send(sock, data, fds):
    while fds:
        chunk, fds = fds[:MAX_FDS], fds[MAX_FDS:]
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", chunk))]
        sent = sock.sendmsg([data[:1]], ancillary)
        data = data[sent:]
        for fd in chunk:
            os.close(fd)
    if data:
        sock.sendall(data)


class Connection:
    def __init__(self, client, server):
        self.client = client
        self.server = server
        self.lock = threading.Lock()
        self.registries = set()
        self.managers = set()
        # screen copy frame -> its shared-memory buffer (format, width, height), once described
        self.frames = {}

    def requests(self, message):
        target, word = struct.unpack_from("<II", message)
        opcode = word & 0xFFFF
        with self.lock:
            if target == 1 and opcode == 1:  # wl_display.get_registry(new id)
                self.registries.add(struct.unpack_from("<I", message, 8)[0])
            elif target in self.registries and opcode == 0:  # wl_registry.bind(name, interface, version, id)
                interface, at = string_at(message, 12)
                if interface == MANAGER:
                    self.managers.add(struct.unpack_from("<I", message, at + 4)[0])
            elif target in self.managers and opcode in (0, 1):  # capture_output, capture_output_region
                self.frames[struct.unpack_from("<I", message, 8)[0]] = None
            elif target in self.frames and opcode == 1:  # zwlr_screencopy_frame_v1.destroy
                del self.frames[target]
        return message

    def events(self, message):
        target, word = struct.unpack_from("<II", message)
        opcode = word & 0xFFFF
        with self.lock:
            if target not in self.frames:
                return message
            if opcode == 0:  # buffer(format, width, height, stride)
                self.frames[target] = struct.unpack_from("<III", message, 8)
            elif opcode == 5:  # linux_dmabuf: the compositor names one itself
                self.frames[target] = None
            elif opcode == 6 and self.frames[target]:  # buffer_done
                shm, width, height = self.frames[target]
                line = struct.pack("<IIIII", target, (20 << 16) | 5, DRM_OF_SHM.get(shm, shm), width, height)
                return line + message
        return message

    def pump(self, source, sink, rewrite):
        pending = b""
        held = []
        try:
            while True:
                data, fds = receive(source)
                if not data and not fds:
                    break
                pending += data
                held += fds
                out = []
                while len(pending) >= 8:
                    size = struct.unpack_from("<I", pending, 4)[0] >> 16
                    if size < 8 or len(pending) < size:
                        break
                    out.append(rewrite(pending[:size]))
                    pending = pending[size:]
                if out:
                    send(sink, b"".join(out), held)
                    held = []
        except OSError:
            pass
        finally:
            for fd in held:
                os.close(fd)
            for sock in (source, sink):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def run(self):
        threads = [
            threading.Thread(target=self.pump, args=(self.client, self.server, self.requests), daemon=True),
            threading.Thread(target=self.pump, args=(self.server, self.client, self.events), daemon=True),
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.client.close()
        self.server.close()


def main():
    listen_path, compositor_path = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(listen_path):
        os.unlink(listen_path)
    listener.bind(listen_path)
    listener.listen(16)
    while True:
        client, _ = listener.accept()
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            server.connect(compositor_path)
        except OSError:
            client.close()
            continue
        threading.Thread(target=Connection(client, server).run, daemon=True).start()


if __name__ == "__main__":
    main()
