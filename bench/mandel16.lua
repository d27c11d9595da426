-- Mandelbrot set in 16.16 fixed point: 1200 x 900 points of the square from
-- -2-1.2i to 1+1.2i, at most 256 iterations each; prints the total number of
-- iterations. Floor division by a power of two is the arithmetic shift.
local four = 4 * 65536
local stepX = 3 * 65536 // 1200
local stepY = 2 * 65536 // 750
local total = 0
for py = 0, 899 do
  local cy = py * stepY - 78643
  for px = 0, 1199 do
    local cx = px * stepX - 131072
    local x, y = 0, 0
    local it = 0
    while it < 256 do
      local x2 = x * x // 65536
      local y2 = y * y // 65536
      if x2 + y2 > four then break end
      y = x * y // 32768 + cy
      x = x2 - y2 + cx
      it = it + 1
    end
    total = total + it
  end
end
print(total)
