"""The line protocol that the suite speaks with a peer: a count in, its timing out."""
import argparse
import os
import sys
import time


def serve(cycle, kept_cycle):
    """Runs `cycle(server, port, bind_dn, password, base, filter)` for every message.

    With --keep, `kept_cycle` (same arguments) instead, which keeps its bound client between
    messages. Each line on standard input is a number of messages; the answer is one line
    with the seconds they took, the entries and the values read. End of input ends the peer.
    """
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bind-dn", required=True)
    parser.add_argument("--base", required=True)
    parser.add_argument("--filter", action="append", required=True)
    parser.add_argument("--keep", action="store_true")
    arguments = parser.parse_args()
    if arguments.keep:
        cycle = kept_cycle
    # The suite hands the password over in the environment, never on a command line.
    password = os.environ["OSTREL_BENCH_PASSWORD"]
    for line in sys.stdin:
        messages = int(line)
        entries = values = 0
        start = time.perf_counter()
        for message in range(messages):
            found, read = cycle(arguments.server, arguments.port, arguments.bind_dn, password,
                                arguments.base, arguments.filter[message % len(arguments.filter)])
            entries += found
            values += read
        seconds = time.perf_counter() - start
        print(f"{seconds:.9f} {entries} {values}", flush=True)
