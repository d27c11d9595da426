-- The Mandelbrot kernel for LuaJIT, whose numbers are doubles: every product
-- stays below 2^53, so the floored quotient by a power of two is exact.
local floor = math.floor
local four = 4 * 16777216
local stepX = floor(3 * 16777216 / 1000)
local stepY = floor(2 * 16777216 / 625)
local total = 0
for py = 0, 749 do
  local cy = py * stepY - 20132659
  for px = 0, 999 do
    local cx = px * stepX - 33554432
    local x, y = 0, 0
    local it = 0
    while it < 256 do
      local x2 = floor(x * x / 16777216)
      local y2 = floor(y * y / 16777216)
      if x2 + y2 > four then break end
      y = floor(x * y / 8388608) + cy
      x = x2 - y2 + cx
      it = it + 1
    end
    total = total + it
  end
end
print(string.format("%d", total))
