-- wrk script: every thread (one connection each) keeps PUTting its own large
-- board, sending back the version the last answer gave, so no request is a
-- conflict (but a first one, when a run before left the board at another
-- version: its answer gives the version). BENCH_BOARD_FILE holds the board's
-- JSON text; the boards are BENCH_BOARD_PREFIX (default "big") and 0, 1, ...
local next_board = 0

function setup(thread)
    thread:set("board_id", (os.getenv("BENCH_BOARD_PREFIX") or "big") .. next_board)
    next_board = next_board + 1
end

function init(args)
    local file = assert(io.open(os.getenv("BENCH_BOARD_FILE"), "r"))
    board = file:read("*a")
    file:close()
    version = 1
    wrk.headers["Content-Type"] = "application/json"
end

function request()
    return wrk.format("PUT", "/api/boards/" .. board_id, nil,
        '{"base_version":' .. version .. ',"data":' .. board .. '}')
end

function response(status, headers, body)
    local v = body:match('"version":(%d+)')
    if v then version = tonumber(v) end
end
