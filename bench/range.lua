-- wrk script: every request asks a random, unaligned 1 MiB byte range of one file, like a player
-- seeking. BENCH_SIZE = file size in bytes.
local size = tonumber(os.getenv("BENCH_SIZE") or "0")
local chunk = 1048576
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("tid", counter)
end

function init(args)
  math.randomseed(42 + (tid or 0))
end

function request()
  local first = math.floor(math.random() * (size - chunk + 1))
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. first .. "-" .. (first + chunk - 1) })
end
