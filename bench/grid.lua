-- A walk on a 256 x 256 grid that wraps around at its edges: an ant turns
-- right on a white cell and left on a black one, flips the cell and steps on,
-- 12,000,000 times; prints the number of black cells and where the ant is.
local grid = {}
for p = 1, 65536 do grid[p] = 0 end
local x, y, dir = 128, 128, 0
for _ = 1, 12000000 do
  local p = y * 256 + x + 1
  if grid[p] == 0 then
    dir = (dir + 1) & 3
    grid[p] = 1
  else
    dir = (dir + 3) & 3
    grid[p] = 0
  end
  if dir == 0 then
    y = (y + 255) & 255
  elseif dir == 1 then
    x = (x + 1) & 255
  elseif dir == 2 then
    y = (y + 1) & 255
  else
    x = (x + 255) & 255
  end
end
local black = 0
for p = 1, 65536 do black = black + grid[p] end
print(black .. " " .. x .. " " .. y)
