-- Mandelbrot set in 4.24 fixed point: 1000 x 750 points of the square from
-- -2-1.2i to 1+1.2i, at most 256 iterations each; prints the total number of
-- iterations. Floor division by a power of two is the arithmetic shift.
local four = 4 * 16777216
local stepX = 3 * 16777216 // 1000
local stepY = 2 * 16777216 // 625
local total = 0
for py = 0, 749 do
  local cy = py * stepY - 20132659
  for px = 0, 999 do
    local cx = px * stepX - 33554432
    local x, y = 0, 0
    local it = 0
    while it < 256 do
      local x2 = x * x // 16777216
      local y2 = y * y // 16777216
      if x2 + y2 > four then break end
      y = x * y // 8388608 + cy
      x = x2 - y2 + cx
      it = it + 1
    end
    total = total + it
  end
end
print(total)
