-- The number of ways to place 13 queens on a 13 x 13 board with none
-- attacking another, by backtracking row by row with flags for the columns
-- and both diagonals; prints the count. Rows and columns count from 1 as
-- Lua's tables do.
local n = 13
local pos, col, diagA, diagB = {}, {}, {}, {}
for i = 1, 2 * n + 1 do
  pos[i] = 0
  col[i] = 0
  diagA[i] = 0
  diagB[i] = 0
end
local count = 0
local row = 1
pos[1] = 0
while row >= 1 do
  local c = pos[row] + 1
  if c > 1 then
    col[c - 1] = 0
    diagA[row + c - 2] = 0
    diagB[row - c + 1 + n] = 0
  end
  while c <= n do
    if col[c] == 0 and diagA[row + c - 1] == 0 and diagB[row - c + n] == 0 then break end
    c = c + 1
  end
  if c > n then
    row = row - 1
  else
    pos[row] = c
    col[c] = 1
    diagA[row + c - 1] = 1
    diagB[row - c + n] = 1
    if row == n then
      count = count + 1
    else
      row = row + 1
      pos[row] = 0
    end
  end
end
print(count)
