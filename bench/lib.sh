# Shared pieces of the benchmark scripts: a scratch folder with process cleanup, nginx serving one
# file as the reference server, and the median of a column of numbers. Source it after `cd` to the
# repository root.

TMP=$(mktemp -d)
PIDS=()
bench_cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$TMP"
}
trap bench_cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# start_nginx FILE: nginx (sendfile, tcp_nopush, no access log, one worker per core) serving FILE at
# http://127.0.0.1:18080/big.mp4, waited for until it answers.
start_nginx() {
    mkdir -p "$TMP/nginx/www" "$TMP/nginx/tmp"
    ln -s "$1" "$TMP/nginx/www/big.mp4"
    cat > "$TMP/nginx/nginx.conf" <<CONF
user root;
worker_processes $(nproc);
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log warn;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  types { video/mp4 mp4; }
  client_body_temp_path $TMP/nginx/tmp/body;
  proxy_temp_path $TMP/nginx/tmp/proxy;
  fastcgi_temp_path $TMP/nginx/tmp/fastcgi;
  uwsgi_temp_path $TMP/nginx/tmp/uwsgi;
  scgi_temp_path $TMP/nginx/tmp/scgi;
  server { listen 127.0.0.1:18080; root $TMP/nginx/www; }
}
CONF
    nginx -p "$TMP/nginx" -c "$TMP/nginx/nginx.conf" -e "$TMP/nginx/error.log" &
    PIDS+=($!)
    for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 http://127.0.0.1:18080/big.mp4 && return; sleep 0.1; done
}
