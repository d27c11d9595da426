-- The grid walk for LuaJIT, without Lua 5.4's integer operators: the
-- remainders of these small non-negative numbers are the masks of the others.
local grid = {}
for p = 1, 65536 do grid[p] = 0 end
local x, y, dir = 128, 128, 0
for _ = 1, 12000000 do
  local p = y * 256 + x + 1
  if grid[p] == 0 then
    dir = (dir + 1) % 4
    grid[p] = 1
  else
    dir = (dir + 3) % 4
    grid[p] = 0
  end
  if dir == 0 then
    y = (y + 255) % 256
  elseif dir == 1 then
    x = (x + 1) % 256
  elseif dir == 2 then
    y = (y + 1) % 256
  else
    x = (x + 255) % 256
  end
end
local black = 0
for p = 1, 65536 do black = black + grid[p] end
print(black .. " " .. x .. " " .. y)
