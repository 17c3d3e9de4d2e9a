-- wrk script: as put_board.lua, with the body gzip-packed as the desktop
-- program sends it. The board and the closing brace are packed once
-- (BENCH_PACKED_FILE: raw deflate data, BENCH_PACKED_CRC and BENCH_PACKED_LENGTH
-- their CRC-32 and length); each request puts one gzip member around them:
-- the opening with its base_version as an uncompressed block, the CRC of the
-- whole combined from the two parts.
local bit = require("bit")
local next_board = 0

function setup(thread)
    thread:set("board_id", "gz" .. next_board)
    next_board = next_board + 1
end

local crc_table = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        if bit.band(c, 1) == 1 then c = bit.bxor(0xEDB88320, bit.rshift(c, 1)) else c = bit.rshift(c, 1) end
    end
    crc_table[i] = c
end

local function crc32(s)
    local c = 0xFFFFFFFF
    for i = 1, #s do
        c = bit.bxor(crc_table[bit.band(bit.bxor(c, s:byte(i)), 0xFF)], bit.rshift(c, 8))
    end
    return bit.bxor(c, 0xFFFFFFFF)
end

-- GF(2) 32x32 matrices as tables of 32 columns (zlib's crc32_combine).
local function times(mat, vec)
    local sum, i = 0, 1
    while vec ~= 0 do
        if bit.band(vec, 1) ~= 0 then sum = bit.bxor(sum, mat[i]) end
        vec = bit.rshift(vec, 1)
        i = i + 1
    end
    return sum
end

local function square(mat)
    local out = {}
    for n = 1, 32 do out[n] = times(mat, mat[n]) end
    return out
end

-- The operator that moves a CRC past `length` zero bytes.
local function shift_operator(length)
    local op = {}  -- identity
    for n = 1, 32 do op[n] = bit.lshift(1, n - 1) end
    local one = {0xEDB88320}  -- one zero bit
    for n = 2, 32 do one[n] = bit.lshift(1, n - 2) end
    local power = square(square(square(one)))  -- one zero byte
    while length > 0 do
        if length % 2 == 1 then
            local next_op = {}
            for n = 1, 32 do next_op[n] = times(power, op[n]) end
            op = next_op
        end
        length = math.floor(length / 2)
        if length > 0 then power = square(power) end
    end
    return op
end

local function le(value, bytes)
    local out = {}
    for i = 1, bytes do
        out[i] = string.char(bit.band(bit.rshift(value, 8 * (i - 1)), 0xFF))
    end
    return table.concat(out)
end

function init(args)
    local file = assert(io.open(os.getenv("BENCH_PACKED_FILE"), "rb"))
    packed = file:read("*a")
    file:close()
    packed_crc = tonumber(os.getenv("BENCH_PACKED_CRC"))
    packed_length = tonumber(os.getenv("BENCH_PACKED_LENGTH"))
    past_packed = shift_operator(packed_length)
    version = 1
    wrk.headers["Content-Type"] = "application/json"
    wrk.headers["Content-Encoding"] = "gzip"
end

function request()
    local opening = '{"base_version":' .. version .. ',"data":'
    local crc = bit.bxor(times(past_packed, crc32(opening)), packed_crc)
    local body = "\31\139\8\0\0\0\0\0\4\3" ..
        "\0" .. le(#opening, 2) .. le(bit.bnot(#opening), 2) .. opening ..
        packed .. le(crc, 4) .. le(#opening + packed_length, 4)
    return wrk.format("PUT", "/api/boards/" .. board_id, nil, body)
end

function response(status, headers, body)
    local v = body:match('"version":(%d+)')
    if status == 200 and v then version = tonumber(v) end
end
