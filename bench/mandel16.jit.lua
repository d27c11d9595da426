-- The 16.16 Mandelbrot kernel for LuaJIT, whose numbers are doubles: every
-- product stays below 2^53, so the floored quotient by a power of two is exact.
local floor = math.floor
local four = 4 * 65536
local stepX = floor(3 * 65536 / 1200)
local stepY = floor(2 * 65536 / 750)
local total = 0
for py = 0, 899 do
  local cy = py * stepY - 78643
  for px = 0, 1199 do
    local cx = px * stepX - 131072
    local x, y = 0, 0
    local it = 0
    while it < 256 do
      local x2 = floor(x * x / 65536)
      local y2 = floor(y * y / 65536)
      if x2 + y2 > four then break end
      y = floor(x * y / 32768) + cy
      x = x2 - y2 + cx
      it = it + 1
    end
    total = total + it
  end
end
print(string.format("%d", total))
