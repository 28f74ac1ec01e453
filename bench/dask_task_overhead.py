#!/usr/bin/env python3
"""What a task costs on a Dask cluster, the figure behind batch.py's grouping: the time per task
of TASKS tasks that do nothing, submitted with client.map and collected with as_completed as the
batch command does, on a running scheduler (ADDRESS) or a local cluster of WORKERS processes.

usage: bench/dask_task_overhead.py [ADDRESS] (environment: TASKS 5000, WORKERS 4)
"""
import os
import sys
import time

from distributed import Client, LocalCluster, as_completed


def nothing(items, options):
    return [(s, d, "converted", "", 0.0) for s, d in items]


def main():
    tasks = int(os.environ.get("TASKS", "5000"))
    if len(sys.argv) > 1:
        client, cluster = Client(sys.argv[1]), None
    else:
        cluster = LocalCluster(n_workers=int(os.environ.get("WORKERS", "4")), threads_per_worker=1,
                               host="127.0.0.1", scheduler_port=0, dashboard_address=None)
        client = Client(cluster)
    groups = [[("in%d.xwd" % i, "out%d.png" % i)] for i in range(tasks)]
    for label in ("warm-up", "measured"):
        start = time.perf_counter()
        futures = client.map(nothing, groups, options={"to": "png"}, pure=False)
        for _, result in as_completed(futures, with_results=True, raise_errors=False):
            pass
        seconds = time.perf_counter() - start
        print("%s: %d tasks in %.2f s: %.2f ms a task, %.0f tasks/s, %d threads"
              % (label, tasks, seconds, 1000 * seconds / tasks, tasks / seconds,
                 sum(client.nthreads().values())))
    client.close()
    if cluster:
        cluster.close()


if __name__ == "__main__":
    main()
