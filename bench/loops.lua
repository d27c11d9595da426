-- Nested counting loops: 12,000 x 12,000 steps of a masked running sum;
-- prints the sum.
local s = 0
for i = 0, 11999 do
  for j = 0, 11999 do
    s = (s + i * j) & 1048575
  end
end
print(s)
