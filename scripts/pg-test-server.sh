#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the service's tests and benchmarks.
#
#   pg-test-server.sh start STATE_DIR   # prints the database's URL
#   pg-test-server.sh stop STATE_DIR
#
# start makes a cluster in a new temporary folder, listening on 127.0.0.1 only
# on a free port, with trust authentication for loopback connections only, and
# a database `tavrello` owned by the role `tavrello`. It writes the URL to
# STATE_DIR/postgresql.url and the cluster's folder to
# STATE_DIR/postgresql.cluster. stop shuts the cluster down and removes its
# folder. PostgreSQL refuses to run as root, so as root the cluster runs as the
# `postgres` system user that Debian's package creates (or `nobody`).
#
# The cluster trades durability for speed (no fsync): it holds test data only.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action=$1
state=$2

bindir=""
for candidate in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    if [ -x "$candidate/initdb" ]; then
        bindir=$candidate
        break
    fi
done
if [ -z "$bindir" ]; then
    echo "pg-test-server: PostgreSQL's server programs are not installed (scripts/install-deps.sh)" >&2
    exit 1
fi

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
    owner=postgres
    getent passwd "$owner" >/dev/null || owner=nobody
    as_owner=(runuser -u "$owner" --)
fi

stop_cluster() {
    local cluster=$1
    if [ -f "$cluster/data/postmaster.pid" ]; then
        "${as_owner[@]}" "$bindir/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$cluster"
}

case "$action" in
start)
    mkdir -p "$state"
    if [ -f "$state/postgresql.cluster" ]; then
        stop_cluster "$(cat "$state/postgresql.cluster")"
        rm -f "$state/postgresql.cluster" "$state/postgresql.url"
    fi
    cluster=$(mktemp -d /tmp/tavrello-pg.XXXXXX)
    chmod 700 "$cluster"
    if [ ${#as_owner[@]} -gt 0 ]; then chown "$owner" "$cluster"; fi
    echo "$cluster" >"$state/postgresql.cluster"
    # Loopback only: the cluster listens on 127.0.0.1 and on a socket in its
    # own folder, and initdb's trust lines cover local and loopback clients.
    "${as_owner[@]}" "$bindir/initdb" -D "$cluster/data" -U tavrello --auth-local=trust \
        --auth-host=trust -N -E UTF8 --locale=C.UTF-8 >"$cluster/initdb.log" 2>&1 || {
        cat "$cluster/initdb.log" >&2
        exit 1
    }
    started=""
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        port=$(shuf -i 20000-59999 -n 1)
        options="-p $port -k $cluster -c listen_addresses=127.0.0.1 -c fsync=off"
        options+=" -c synchronous_commit=off -c full_page_writes=off -c max_connections=300"
        if "${as_owner[@]}" "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
            -o "$options" start >/dev/null 2>&1; then
            started=$port
            break
        fi
    done
    if [ -z "$started" ]; then
        cat "$cluster/server.log" >&2 || true
        exit 1
    fi
    "${as_owner[@]}" "$bindir/createdb" -h 127.0.0.1 -p "$started" -U tavrello tavrello
    url="postgresql://tavrello@127.0.0.1:$started/tavrello"
    echo "$url" >"$state/postgresql.url"
    echo "$url"
    ;;
stop)
    if [ -f "$state/postgresql.cluster" ]; then
        stop_cluster "$(cat "$state/postgresql.cluster")"
        rm -f "$state/postgresql.cluster" "$state/postgresql.url"
    fi
    ;;
*) usage ;;
esac
